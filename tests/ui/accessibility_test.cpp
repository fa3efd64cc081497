// What a screen reader learns of the main dialog, read through Qt's
// accessibility interface as the desktop's accessibility bridge reads it.
#include "tests/ui/main_dialog_fixture.h"

#include "res/resource.h"

#include <QAccessible>
#include <QWidget>

#include <map>

namespace {

QAccessibleInterface* Accessible(CDialog& dialog, int id) {
    CWnd* control = dialog.GetDlgItem(id);
    return control ? QAccessible::queryAccessibleInterface(control->m_hWnd->widget.data()) : nullptr;
}

std::string Name(QAccessibleInterface* item) { return item ? item->text(QAccessible::Name).toStdString() : ""; }
std::string Description(QAccessibleInterface* item) {
    return item ? item->text(QAccessible::Description).toStdString() : "";
}

// The names of the labels that label the item.
std::vector<std::string> Labels(QAccessibleInterface* item) {
    std::vector<std::string> names;
    if (item)
        for (const auto& [label, relation] : item->relations(QAccessible::Label)) names.push_back(Name(label));
    return names;
}

// Every item under the dialog, depth first.
void Walk(QAccessibleInterface* item, std::vector<QAccessibleInterface*>* out) {
    for (int i = 0; i < item->childCount(); ++i)
        if (QAccessibleInterface* child = item->child(i)) {
            out->push_back(child);
            Walk(child, out);
        }
}

TEST_F(MainDialogTest, ScreenReaderNamesEveryControlInTheInterfaceLanguage) {
    struct Case {
        const char* lang;
        std::map<int, std::string> pictureButtons;  // name and description: the tip
    };
    const Case cases[] = {
        {"en_US.UTF-8",
         {{IDC_BACKUP, "Backup of the CF card is made."},
          {IDC_RESTORE, "Recovery is performed to the CF card."},
          {IDC_QUIT, "Application is completed."},
          {IDC_BROWSE, "File is referred."},
          {IDC_REFRESH, "CF card information is updated."}}},
        {"ja_JP.UTF-8",
         {{IDC_BACKUP, "CFカードのバックアップを行います。"},
          {IDC_RESTORE, "CFカードにリカバリを行います。"},
          {IDC_QUIT, "アプリケーションを終了します。"},
          {IDC_BROWSE, "ファイルを参照します。"},
          {IDC_REFRESH, "CFカード情報を更新します。"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        Language language(c.lang);
        CCorvaneDlg& dlg = OpenDialog();
        for (const auto& [id, tip] : c.pictureButtons) {
            QAccessibleInterface* button = Accessible(dlg, id);
            ASSERT_NE(button, nullptr) << id;
            EXPECT_EQ(button->role(), QAccessible::Button) << id;
            EXPECT_EQ(Name(button), tip) << id;
            EXPECT_EQ(Description(button), tip) << id;
        }
        // The boxes and the bar by the words beside them (the dialog's
        // words are English in both languages); the tips describe them.
        EXPECT_EQ(Name(Accessible(dlg, IDC_FILE_NAME)), "File Name");
        EXPECT_EQ(Name(Accessible(dlg, IDC_DRIVE)), "Drive Letter");  // a list showing no choice
        EXPECT_EQ(Name(Accessible(dlg, IDC_PROGRESS)), "Progress");
        // Labelled by them, as a screen reader on Linux reads a list whose
        // name is its choice.
        EXPECT_EQ(Labels(Accessible(dlg, IDC_FILE_NAME)), std::vector<std::string>{"File Name"});
        EXPECT_EQ(Labels(Accessible(dlg, IDC_DRIVE)), std::vector<std::string>{"Drive Letter"});
        EXPECT_EQ(Description(Accessible(dlg, IDC_FILE_NAME)), fwtest::ToolTip(dlg, IDC_FILE_NAME));
        EXPECT_EQ(Description(Accessible(dlg, IDC_DRIVE)), fwtest::ToolTip(dlg, IDC_DRIVE));
        EXPECT_FALSE(fwtest::ToolTip(dlg, IDC_DRIVE).empty());

        // Whatever the tree holds that takes input or shows progress has a name.
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(dlg.m_hWnd->widget.data());
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(Name(window), "Corvane");
        std::vector<QAccessibleInterface*> items;
        Walk(window, &items);
        int controls = 0;
        for (QAccessibleInterface* item : items) {
            const QAccessible::Role role = item->role();
            if (role != QAccessible::Button && role != QAccessible::ComboBox && role != QAccessible::EditableText &&
                role != QAccessible::ProgressBar)
                continue;
            ++controls;
            EXPECT_FALSE(Name(item).empty()) << "role " << role;
        }
        EXPECT_EQ(controls, 8);  // five picture buttons, the box, the list, the bar
        CloseDialog();
    }
}

}  // namespace
