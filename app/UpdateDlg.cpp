/*
 * Ties device presence, the update button and a worker thread together in one dialog. Window
 * messages enter through MESSAGE_MAP; a click chooses an image, creates the log, parses the header
 * and hands the result to UpdateWorkerEntry through members. m_UpdateThreadAlive is the gate:
 * while it is true, the user-interface thread puts device changes and a close request aside and
 * ignores clicks. The worker clears the flag and then posts MSG_UPDATE_THREAD_ENDED, whose handler
 * joins the thread and either closes the dialog or replays the device changes.
 */
#include "app/UpdateDlg.h"

#include "app/framework/CurrentDirectory.h"
#include "app/framework/FileDialog.h"
#include "protocol/Identification.h"
#include "res/resource.h"
#include "update/UpdateProcedure.h"

#include <array>
#include <span>
#include <system_error>

namespace {

// Log lines of the update button's handler.
constexpr char16_t LOG_OPENING_FILE[] = u"打开文件\r\n";
constexpr char16_t LOG_FILE_OPENED[] = u"打开文件成功\r\n";
constexpr char16_t LOG_READING_HEADER[] = u"读取crc\r\n";

constexpr char16_t FILE_DIALOG_DEFAULT_EXTENSION[] = u"*.*";
// The current directory is read into a buffer of this many characters, terminator included.
constexpr size_t CURRENT_DIRECTORY_BUFFER = 256;

constexpr uint32_t COLOUR_BLUE = 0x00FF0000; // COLORREF: 0x00BBGGRR
constexpr uint32_t COLOUR_WHITE = 0x00FFFFFF;

// Device changes that wait for the worker, replayed in this order when it ends.
constexpr uint16_t REPLAYED_DEVICE_CHANGES[] = {DEVICE_NODES_CHANGED, DEVICE_REMOVE_COMPLETE, DEVICE_ARRIVAL};

// The bit follows the event's index in the table: DEVICE_NODES_CHANGED gives 1,
// DEVICE_REMOVE_COMPLETE 2 and DEVICE_ARRIVAL 4. Zero means an event the dialog ignores.
uint32_t DeviceChangeBit(uint16_t eventType)
{
    for (uint32_t i = 0; i < std::size(REPLAYED_DEVICE_CHANGES); ++i)
        if (REPLAYED_DEVICE_CHANGES[i] == eventType)
            return 1u << i;
    return 0;
}

std::u16string PathText(const std::filesystem::path& path)
{
    return path.u16string();
}

} // namespace

// Each row gives a first and last message, a control, a notification code and a handler. A handler
// that returns false leaves the message to the window system; only the paint row can do so.
const message_map_entry<CUpdateDlg> CUpdateDlg::MESSAGE_MAP[] = {
    {MSG_PAINT, MSG_PAINT, 0, 0,
     [](CUpdateDlg& dialog, uint32_t, uintptr_t, intptr_t, intptr_t& result) {
         result = 0;
         return dialog.OnPaint();
     }},
    {MSG_QUERYDRAGICON, MSG_QUERYDRAGICON, 0, 0,
     [](CUpdateDlg& dialog, uint32_t, uintptr_t, intptr_t, intptr_t& result) {
         result = static_cast<intptr_t>(dialog.m_hIcon);
         return true;
     }},
    {MSG_DEVICECHANGE, MSG_DEVICECHANGE, 0, 0,
     [](CUpdateDlg& dialog, uint32_t, uintptr_t wParam, intptr_t lParam, intptr_t& result) {
         result = dialog.OnDeviceChange(wParam, lParam) ? 1 : 0;
         return true;
     }},
    {MSG_CTLCOLORMSGBOX, MSG_CTLCOLORSTATIC, 0, 0,
     [](CUpdateDlg& dialog, uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) {
         result = static_cast<intptr_t>(dialog.OnCtlColor(message, wParam, lParam));
         return true;
     }},
    {MSG_COMMAND, MSG_COMMAND, IDC_USB_UPDATE, NOTIFY_BUTTON_CLICKED,
     [](CUpdateDlg& dialog, uint32_t, uintptr_t, intptr_t, intptr_t& result) {
         dialog.OnUsbUpdateClicked();
         result = 0;
         return true;
     }},
    {MSG_UPDATE_THREAD_ENDED, MSG_UPDATE_THREAD_ENDED, 0, 0,
     [](CUpdateDlg& dialog, uint32_t, uintptr_t, intptr_t, intptr_t& result) {
         dialog.OnUpdateThreadEnded();
         result = 0;
         return true;
     }},
};

// `hid` must not be null, because the session is built on the object it points to. m_Hid and m_Log
// are declared before m_Session, so they exist when it is built and outlive it; keep that order.
CUpdateDlg::CUpdateDlg(const update_dialog_platform& platform, std::unique_ptr<IControllerConnection> hid,
                       CWnd* parent)
    : CDialog(platform.windows, IDD_UPDATE_DIALOG, parent),
      m_Platform(platform),
      m_Hid(std::move(hid)),
      m_hIcon(platform.windows.LoadIconResource(IDR_MAINFRAME)),
      m_Session(*m_Hid, platform.clock, m_Log)
{
}

CUpdateDlg::~CUpdateDlg()
{
    // Closing waits for the worker, so it has normally been reaped already; this is the last
    // guard that it never outlives the state it works on.
    if (m_WorkerThread.joinable())
        m_WorkerThread.join();
}

// The leading :: is needed, because the member of the same name hides the free function.
std::u16string CUpdateDlg::LoadText(int index) const
{
    return ::LoadText(m_Platform.language, index);
}

bool CUpdateDlg::OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result)
{
    return RouteThroughMessageMap<CUpdateDlg>(MESSAGE_MAP, *this, message, wParam, lParam, result);
}

bool CUpdateDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    SendMessageW(MSG_SETICON, ICON_KIND_BIG, static_cast<intptr_t>(m_hIcon));
    SendMessageW(MSG_SETICON, ICON_KIND_SMALL, static_cast<intptr_t>(m_hIcon));

    // The controls are looked up before IdentifyController runs below, since its callback enables
    // updateButton.
    updateButton = GetDlgItem(IDC_USB_UPDATE);
    progressBar = GetDlgItem(IDC_PROGRESS);
    successLabel = GetDlgItem(IDC_STATIC);
    instructionsLabel = GetDlgItem(IDC_INSTRUCTIONS);

    // The template carries the Chinese instruction text and the English success label.
    if (!IsChinese(m_Platform.language))
        instructionsLabel.SetWindowTextW(TEXT_INSTRUCTIONS_EN);
    if (IsChinese(m_Platform.language))
        successLabel.SetWindowTextW(TEXT_SUCCESS_LABEL_ZH);
    successLabel.ShowWindow(SHOW_HIDE);

    progressBar.SendMessageW(PROGRESS_SETRANGE, 0, MakeLParam(0, 100));
    progressBar.SendMessageW(PROGRESS_SETPOS, 0, 0);

    // The window is handed over before the presence check, so that a controller plugged in after
    // the check can still be reported.
    if (m_Platform.setNotifyWindow)
        m_Platform.setNotifyWindow(GetSafeHwnd());
    if (m_Hid->CheckPresent())
        IdentifyController();
    else
        updateButton.EnableWindow(false);

    SetWindowTextW(LoadText(TEXT_TITLE));
    return true;
}

bool CUpdateDlg::OnPaint()
{
    if (!IsIconic())
        return false; // the dialog's own painting

    const paint_context context = m_Windows->BeginPaint(m_hWnd);
    SendMessageW(MSG_ICONERASEBKGND, static_cast<uintptr_t>(context), 0);
    const int iconWidth = m_Windows->GetSystemMetrics(METRIC_CXICON);
    const int iconHeight = m_Windows->GetSystemMetrics(METRIC_CYICON);
    const window_rect client = GetClientRect();
    // Centres the icon, adding 1 before halving: a client width of 41 and an icon width of 32 give
    // (41 - 32 + 1) / 2 = 5.
    const int x = (client.right - client.left - iconWidth + 1) / 2;
    const int y = (client.bottom - client.top - iconHeight + 1) / 2;
    m_Windows->DrawIcon(context, x, y, m_hIcon);
    m_Windows->EndPaint(m_hWnd, context);
    return true;
}

brush_handle CUpdateDlg::OnCtlColor(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    const brush_handle defaultBrush =
        static_cast<brush_handle>(m_Windows->DefaultAnswer(m_hWnd, message, wParam, lParam));
    const auto context = static_cast<paint_context>(wParam);
    const auto control = static_cast<window_handle>(lParam);
    if (message - MSG_CTLCOLORMSGBOX == CTLCOLOR_KIND_STATIC && m_Windows->GetDlgCtrlID(control) == IDC_USB_UPDATE) {
        m_Windows->SetTextColor(context, COLOUR_BLUE);
        m_Windows->SetBkColor(context, COLOUR_WHITE);
        // A stock brush: nothing to free, whenever the control lets go of it.
        return m_Windows->WhiteBrush();
    }
    return defaultBrush;
}

// The low word of the message's wParam is the event. Events from the table are checked at once or,
// while a worker is alive, kept as bits. Repeats merge: two arrivals and one removal leave 4 | 2 =
// 6 and replay as one removal, then one arrival.
bool CUpdateDlg::OnDeviceChange(uintptr_t eventType, intptr_t /*data*/)
{
    const uint16_t type = LowWord(eventType);
    const uint32_t bit = DeviceChangeBit(type);
    if (bit == 0)
        return true;
    if (m_UpdateThreadAlive.load()) {
        // The worker owns the connection and updateRunning; look again once it has ended.
        m_PendingDeviceChanges |= bit;
        return true;
    }
    PresenceCheck(type);
    return true;
}

// Acts on whether the controller is present now, not on what the event claims, so a replayed event
// changes nothing when the state no longer matches it. Call it only when no worker is alive, since
// it uses the connection.
void CUpdateDlg::PresenceCheck(uint16_t eventType)
{
    const bool present = m_Hid->CheckPresent();
    switch (eventType) {
    case DEVICE_NODES_CHANGED:
        if (!present) {
            updateButton.EnableWindow(false);
            SetWindowTextW(LoadText(TEXT_TITLE));
        }
        break;
    case DEVICE_ARRIVAL:
        if (present) {
            // IdentifyController returns early while updateRunning is nonzero, so a value left by
            // an earlier update must be cleared before an arriving controller can be identified.
            updateRunning.store(0);
            IdentifyController();
        }
        break;
    case DEVICE_REMOVE_COMPLETE:
        if (!present) {
            updateButton.EnableWindow(false);
            m_Windows->OutputDebugStringW(LoadText(TEXT_TITLE));
            SetWindowTextW(LoadText(TEXT_TITLE));
        }
        break;
    default:
        break;
    }
}

// Opens the connection and runs identification on the session. The button is enabled from the
// callback alone, so a failed open leaves it as it was.
void CUpdateDlg::IdentifyController()
{
    if (updateRunning.load() != 0 || m_UpdateThreadAlive.load())
        return;
    if (!m_Hid->Open())
        return;
    RunIdentification(m_Session, [this](uint16_t) { updateButton.EnableWindow(true); });
}

// Each step must succeed before the next, and the worker starts only at the end. What it will
// read, namely the image file, imageOpened, the log and m_Header, is set here while no worker is
// alive.
void CUpdateDlg::OnUsbUpdateClicked()
{
    // A click queued before the running update disabled the button: the update keeps its image
    // and its log.
    if (m_UpdateThreadAlive.load())
        return;

    const std::u16string filter = LoadText(TEXT_FILE_TYPE) + TEXT_FILE_FILTER_SUFFIX;
    successLabel.ShowWindow(SHOW_HIDE);
    CFileDialog fileDialog(true, FILE_DIALOG_DEFAULT_EXTENSION, u"", OPEN_FILE_HIDEREADONLY | OPEN_FILE_OVERWRITEPROMPT,
                           filter, *this);
    fileDialog.initialDirectory = ReadCurrentDirectory(CURRENT_DIRECTORY_BUFFER);
    if (fileDialog.DoModal() != DIALOG_ID_OK)
        return;
    m_ImagePath = fileDialog.GetPathName();

    imageFile.Close();
    imageOpened.store(imageFile.OpenForReadingExclusive(m_ImagePath) ? 1 : 0);

    if (!m_Log.CreateLogFile(m_Platform.logPath)) {
        ReportFileError(u"The update log could not be created:\r\n" + PathText(m_Log.LogPath()));
        return;
    }
    if (!AppendLogOnUiThread(LOG_OPENING_FILE) || imageOpened.load() == 0)
        return;
    if (!AppendLogOnUiThread(LOG_FILE_OPENED))
        return;

    std::array<uint8_t, FIRMWARE_HEADER_LENGTH> headerBytes{};
    const int64_t got = imageFile.Read(headerBytes.data(), FIRMWARE_HEADER_LENGTH);
    if (got < 0) {
        ReportFileError(u"The firmware file could not be read:\r\n" + m_ImagePath);
        return;
    }
    const std::optional<kv_firmware_header> header =
        ParseFirmwareHeader(std::span<const uint8_t>(headerBytes.data(), static_cast<size_t>(got)));
    if (!header) {
        // The mismatch box appears only if the log line was written; otherwise AppendLogOnUiThread
        // has already shown its own error.
        if (AppendLogOnUiThread(TEXT_FILE_MISMATCH))
            MessageBoxW(TEXT_FILE_MISMATCH, LoadText(TEXT_TITLE), MESSAGE_BOX_OK);
        return;
    }
    m_Header = *header;
    if (!AppendLogOnUiThread(LOG_READING_HEADER))
        return;
    StartUpdateThread();
}

// Returns false when the log reports a failed write, after telling the user. The click handler
// then stops, so no update starts after such a failure.
bool CUpdateDlg::AppendLogOnUiThread(std::u16string_view text)
{
    m_Log.AppendLog(text);
    if (!m_Log.WriteFailed())
        return true;
    ReportFileError(u"The update log could not be written:\r\n" + PathText(m_Log.LogPath()));
    return false;
}

void CUpdateDlg::ReportFileError(std::u16string_view what)
{
    MessageBoxW(what, LoadText(TEXT_TITLE), MESSAGE_BOX_OK | MESSAGE_BOX_ICONERROR);
}

void CUpdateDlg::StartUpdateThread()
{
    // A worker that has ended but whose end message is still queued only needs reaping.
    if (m_WorkerThread.joinable())
        m_WorkerThread.join();
    m_WorkerDialogWindow = GetSafeHwnd();
    // The flag is set before the thread starts. Set afterwards, it could overwrite the false of a
    // worker that has already finished, and the dialog would wait for an end that has passed.
    m_UpdateThreadAlive.store(true);
    try {
        m_WorkerThread = std::thread(&CUpdateDlg::UpdateWorkerEntry, this, m_WorkerDialogWindow);
    } catch (const std::system_error&) {
        // No worker exists, so the flag is withdrawn; otherwise later clicks would be ignored and
        // closing would wait.
        m_UpdateThreadAlive.store(false);
    }
}

// Runs on the worker thread. The window handle comes as an argument, so the final post does not
// read m_WorkerDialogWindow, which the user-interface thread may by then be rewriting for a new
// worker.
void CUpdateDlg::UpdateWorkerEntry(window_handle dialogWindow)
{
    if (m_Platform.updateThreadStarting)
        m_Platform.updateThreadStarting();
    CUpdateProcedure procedure(update_target{m_Session, m_Log, imageFile, *this, updateRunning});
    procedure.Run(m_Header, imageOpened.load() != 0);
    if (m_Platform.updateThreadEnding)
        m_Platform.updateThreadEnding();
    // The last use of the dialog's state; from here on the user-interface thread may reuse it.
    m_UpdateThreadAlive.store(false);
    // Posted after the flag is cleared. In the other order OnUpdateThreadEnded could still see
    // true, return early and leave the thread unjoined and a pending close or device change
    // waiting.
    m_Windows->PostMessageW(dialogWindow, MSG_UPDATE_THREAD_ENDED, 0, 0);
}

// Joins the finished worker. A waiting close then takes precedence over waiting device changes,
// which are not replayed into a dialog that is ending.
void CUpdateDlg::OnUpdateThreadEnded()
{
    if (m_UpdateThreadAlive.load())
        return; // a newer worker has started since; its own message will come
    if (m_WorkerThread.joinable())
        m_WorkerThread.join();
    if (m_ClosePending) {
        m_ClosePending = false;
        EndDialog(m_CloseResult);
        return;
    }
    const uint32_t pending = m_PendingDeviceChanges;
    m_PendingDeviceChanges = 0;
    for (uint16_t eventType : REPLAYED_DEVICE_CHANGES)
        if ((pending & DeviceChangeBit(eventType)) != 0)
            PresenceCheck(eventType);
}

void CUpdateDlg::RequestClose(intptr_t result)
{
    if (m_UpdateThreadAlive.load()) {
        // Never close under the running update: close as soon as it has ended.
        m_ClosePending = true;
        m_CloseResult = result;
        return;
    }
    EndDialog(result);
}

void CUpdateDlg::OnOK()
{
    RequestClose(DIALOG_ID_OK);
}

void CUpdateDlg::OnCancel()
{
    RequestClose(DIALOG_ID_CANCEL);
}

void CUpdateDlg::EnableUpdateButton(bool enable)
{
    updateButton.EnableWindow(enable);
}

void CUpdateDlg::SetProgress(uint32_t position)
{
    progressBar.SendMessageW(PROGRESS_SETPOS, position, 0);
}

void CUpdateDlg::ShowSuccessLabel()
{
    successLabel.ShowWindow(SHOW_SHOW);
}

// The box is owned by the handle that StartUpdateThread stored before the thread began, so the
// worker can read it without a race.
void CUpdateDlg::ShowSuccessMessage()
{
    m_Windows->MessageBoxW(m_WorkerDialogWindow, SuccessMessageText(m_Platform.language), LoadText(TEXT_TITLE),
                           MESSAGE_BOX_OK);
}
