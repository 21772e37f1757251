#pragma once
// The open-file dialog, with the settings of the framework's classic constructor.
#include "app/framework/Wnd.h"

#include <optional>
#include <string>

class CFileDialog {
public:
    // `filter` in the framework's form "description|pattern||"; `parent` owns the dialog.
    CFileDialog(bool openFileDialog, std::u16string defaultExtension, std::u16string fileName, uint32_t flags,
                std::u16string filter, const CWnd& parent);

    // DIALOG_ID_OK when a file was chosen, DIALOG_ID_CANCEL otherwise.
    intptr_t DoModal();
    std::u16string GetPathName() const { return m_PathName; }

    // The directory the dialog starts in; none leaves the choice to the system.
    std::optional<std::u16string> initialDirectory;

private:
    open_file_request m_Request;
    const CWnd& m_Parent;
    std::u16string m_PathName;
};
