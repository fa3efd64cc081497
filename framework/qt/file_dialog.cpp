// CFileDialog on Qt: DoModal asks the installed handler, which is Qt's
// QFileDialog (RunFileDialog) unless a test installed a script; the filter
// text turned into Qt's form.
#include "framework/qt/qt_backend.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <string>
#include <vector>

namespace {

// Qt's dialog unless a test installed its script.
qtfw::FileDialogHandler g_fileHandler = qtfw::RunFileDialog;

// "bin( *.bin )|*.bin|all( *.* )|*.*||" as Qt writes filters.
QStringList qtFilters(const std::string& filter) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : filter) {
        if (c == '|') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    QStringList out;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty()) break;
        QString patterns = qtfw::FromAnsi(parts[i + 1].c_str()).replace(';', ' ');
        out << qtfw::FromAnsi(parts[i].c_str()) + " (" + patterns + ")";
    }
    return out;
}

}  // namespace

void qtfw::SetFileDialogHandler(FileDialogHandler handler) {
    g_fileHandler = handler ? std::move(handler) : RunFileDialog;
}

INT_PTR qtfw::RunFileDialog(const fwtest::FileDialogRequest& request, std::string* path) {
    QFileDialog dialog(request.owner ? request.owner->widget.data() : nullptr);
    dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // An open dialog that may name a new file: it must be in an existing folder.
    dialog.setFileMode((request.flags & OFN_CREATEPROMPT) || !(request.flags & OFN_FILEMUSTEXIST)
                           ? QFileDialog::AnyFile
                           : QFileDialog::ExistingFile);
    dialog.setNameFilters(qtFilters(request.filter));
    if (!request.defaultExtension.empty()) dialog.setDefaultSuffix(FromAnsi(request.defaultExtension.c_str()));
    const QString name = FromAnsi(request.fileName.c_str());
    if (!name.isEmpty() && !name.contains('*') && !name.contains('?')) dialog.selectFile(name);
    QString chosen;
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return IDCANCEL;
        chosen = dialog.selectedFiles().first();
        // A name the program cannot take whole is refused here, as the
        // system dialog refuses it, and the user chooses again.
        if (ToAnsi(chosen).size() < MAX_PATH) break;
        QMessageBox::warning(&dialog, dialog.windowTitle(),
                             QFileDialog::tr("%1\nThe file name is too long.").arg(chosen));
    }
    if ((request.flags & OFN_CREATEPROMPT) && !QFileInfo::exists(chosen)) {
        // The system dialog's own question before a new name is taken.
        if (QMessageBox::question(&dialog, dialog.windowTitle(),
                                  QFileDialog::tr("%1 does not exist.\nDo you want to create it?").arg(chosen)) !=
            QMessageBox::Yes)
            return IDCANCEL;
    }
    *path = ToAnsi(chosen);
    return IDOK;
}

INT_PTR CFileDialog::DoModal() {
    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    if (!owner && !qtfw::OpenDialogs().empty()) owner = qtfw::OpenDialogs().back()->Handle();
    const fwtest::FileDialogRequest request{m_bOpenFileDialog != FALSE, (LPCSTR)m_strDefExt, (LPCSTR)m_strFileName,
                                            m_dwFlags, (LPCSTR)m_strFilter, owner};
    std::string path;
    const INT_PTR result = g_fileHandler(request, &path);
    // As the system dialog, it never hands back a name the program cannot
    // take whole.
    if (result == IDOK && path.size() >= MAX_PATH) return IDCANCEL;
    if (result == IDOK) m_strPathName = path.c_str();
    return result;
}
