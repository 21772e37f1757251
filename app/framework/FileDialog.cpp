/*
 * Fills an open-file request in the constructor, passes it to the parent's window system in
 * DoModal and keeps the chosen path.
 */
#include "app/framework/FileDialog.h"

#include <utility>

CFileDialog::CFileDialog(bool /*openFileDialog*/, std::u16string defaultExtension, std::u16string fileName,
                         uint32_t flags, std::u16string filter, const CWnd& parent)
    : m_Parent(parent)
{
    m_Request.defaultExtension = std::move(defaultExtension);
    m_Request.fileName = std::move(fileName);
    // The new-style (explorer) dialog, as the framework always asks for it.
    m_Request.flags = flags | OPEN_FILE_EXPLORER;
    m_Request.filter = std::move(filter);
}

intptr_t CFileDialog::DoModal()
{
    // Copied here and not in the constructor, because callers set initialDirectory after
    // construction.
    m_Request.initialDirectory = initialDirectory;
    std::optional<std::u16string> chosen = m_Parent.Windows().GetOpenFileNameW(m_Parent.GetSafeHwnd(), m_Request);
    if (!chosen)
        return DIALOG_ID_CANCEL;
    m_PathName = std::move(*chosen);
    return DIALOG_ID_OK;
}
