#pragma once
// TForm2, the settings dialog: six pages on which the user changes every setting of `Config`
// and, through the account editor (TForm4), the program's own account list. It is created once
// and reused; it opens on the page shown last.
//
// EditSettings is one whole use: the check cycle is paused, `Config` is copied into the
// controls, the dialog runs modally, and OK copies the controls back and applies them in a fixed
// order. Before OK closes the dialog every number and text is checked; one that cannot be stored
// keeps the dialog open on its field with a message, and nothing at all is stored.
//
// The account page shows the list of the chosen source. Switching the source only shows the
// other list (read into the dialog's own table): the table in use is replaced at OK, never by
// Cancel or by an OK whose reading of the other program's list fails. Creating the dialog
// changes nothing.

#include "dialogs/DialogPrompts.h"
#include "dialogs/SettingsFields.h"
#include "dialogs/SettingsHost.h"
#include "dialogs/UnitConfigPages.h"
#include "store/AccountRecord.h"

#include <QDialog>
#include <QFont>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QLineEdit;
class TForm4;

class TForm2 : public QDialog {
    Q_OBJECT

public:
    // The host and the prompts must outlive the dialog. The account editor is made with it.
    TForm2(TSettingsHost& host, TDialogPrompts& prompts, QWidget* parent = nullptr);
    ~TForm2() override;

    // One whole use: PrepareForEdit, the modal dialog, Conclude. Asked again while a use is under
    // way (the tray menu stays usable under the dialog), it only brings the dialog (or the window
    // standing over it) forward: the user's edits stay and checking stays paused.
    void EditSettings();
    // While a use is under way: brings its top window forward and returns true. False otherwise.
    bool RaiseIfInUse();
    bool InUse() const noexcept { return inUse_; }
    // The steps before the dialog shows: pause the check cycle, copy Config into the controls,
    // fill the navigator, theme and account lists.
    void PrepareForEdit();
    // The steps after it closed: with OK the apply steps, then (unless reading the other
    // program's list failed) the check cycle resumes; with Cancel a translucency preview is taken
    // back and the check cycle resumes.
    void Conclude(bool ok);

    // The account-source box's change (the user's choice, and once when the dialog opens).
    void ComboBox1Change();
    // The account list: one row per account of the list the source box shows.
    void FillAccountList();

    TForm4& AccountEditor() noexcept { return *Form4; }

    // The controls stay private to the dialog; tests reach them through this friend.
    friend struct TForm2Controls;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Which account list the page shows.
    enum class TShownList {
        InUse,     // the table in use (the own list, when the stored mode is 0): edited in place
        Own,       // the own account file, read into the dialog (the stored mode is not 0)
        External,  // the other program's list, read into the dialog
        None,      // the source box shows no item
    };
    struct TAccountList {
        std::array<TAccountRecord, kMaxAccounts> Accounts{};
        std::int32_t Count = 0;
    };
    // A text control and the stored bytes it was given: an untouched text is stored back as the
    // same bytes, whatever it holds.
    struct TStoredField {
        QLineEdit* edit = nullptr;
        QString shown;
        std::string stored;
        bool path = false;  // a file's path: its bytes must name the same file again
        bool Touched() const;
        TStoredText Typed() const;
    };

    // Every stored text field holds at most this many bytes.
    static constexpr std::size_t kStoredTextLength = 255;

    // Creating, opening and filling the dialog; the file and font choices (UnitConfig.cpp).
    void ConnectHandlers();
    void TransferIn();
    void ShowStoredText(TStoredField& field, const ShortString& text);
    void ShowFont();
    void Button1Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void ChooseFile(QLineEdit* edit, const QString& filter);
    static const std::string& MessageCaption();
    void Tell(const std::string& text, TMessageIcon icon = TMessageIcon::Warning);

    // The checks at OK and the apply steps after it (UnitConfigApply.cpp).
    void Button5Click();
    bool CheckFields();
    bool Refuse(QWidget* page, QLineEdit* field, const std::string& text);
    void Apply();
    void TakeBackPreview();
    void ApplyStoredText(const TStoredField& field, ShortString& text);
    void ApplyDesktopOptions();
    std::optional<std::string> StoredTextOf(const TStoredField& field) const;

    // The account page's list and its editing (UnitConfigAccounts.cpp).
    void Button2Click();
    void Button3Click();
    void Button4Click();
    int SelectedAccount() const;
    std::int32_t ShownCount() const;
    const TAccountRecord& ShownAccount(int index) const;
    void SaveShownList();
    bool ReadExternalList(TAccountList& into);

    TSettingsHost& host_;
    TDialogPrompts& prompts_;

    // The controls, named as the handlers know them, grouped by page.
    TConfigPages pages_;
    TForm4* Form4 = nullptr;

    bool inUse_ = false;
    TShownList shown_ = TShownList::None;
    std::uint8_t storedMode_ = 0;
    bool ownLoaded_ = false;
    std::unique_ptr<TAccountList> own_;
    std::unique_ptr<TAccountList> external_;

    TStoredField interval_;
    TStoredField listFile_;
    TStoredField soundFile_;
    TStoredField execApp_;
    TStoredField startUrl_;
    std::string fontName_;
    std::int32_t fontSize_ = 0;
    // The navigator item and the placement as the dialog opened with them.
    int navigatorShown_ = -1;
    std::int32_t placementShown_ = 0;
    // The desktop settings as the dialog opened with them; nothing when the host keeps none.
    std::optional<TDesktopOptions> desktopShown_;
};
