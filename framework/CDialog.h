#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>
#include <QIcon>
#include <QString>

#include "framework/DialogTypes.h"
#include "framework/DialogUnits.h"

class CDataExchange;
class CSystemMenu;

// A dialog laid out from a template: every control is created at its rectangle
// (dialog units through the template font), with its text, styles and id, in
// template order, which is also the tab order. Controls are found by id with
// GetDlgItem; each also carries the object name "ctl<id>" for tests.
//
// DoModal runs the dialog's own loop until EndDialog; whenever that loop has no
// event pending, no other modal window is open and no command is running, it
// calls OnKickIdle. Notifications from the controls reach the handlers bound
// with OnNotify, except while a data exchange runs. Enter means OK, Esc, the
// window's close command and the IDCANCEL button mean cancel.
//
// The dialog owns its controls and its window menu. User-interface thread only.
class CDialog : public QDialog {
    Q_OBJECT
public:
    // tpl must outlive the dialog. parent null: a top-level window.
    explicit CDialog(const DialogTemplate& tpl, QWidget* parent = nullptr);
    ~CDialog() override;

    // Creates the controls and runs OnInitDialog, without showing the window
    // or running a loop. Does nothing the second time. False when the
    // dialog ended during initialisation.
    bool Create();
    // Create, show, run the loop; returns the value given to EndDialog.
    int DoModal();
    void EndDialog(int result);
    bool IsEnded() const { return ended_; }
    int Result() const { return result_; }

    // Exchange between members and controls: to the controls with false, from
    // them (with validation) with true. False when a field failed.
    bool UpdateData(bool save_and_validate = true);

    QWidget* GetDlgItem(int id) const;
    QString GetDlgItemText(int id) const;
    void SetDlgItemText(int id, const QString& text);
    static QString WindowText(const QWidget* control);
    static void SetWindowText(QWidget* control, const QString& text);

    const DialogTemplate& Template() const { return tpl_; }
    const DialogUnits& Units() const { return units_; }
    // The controls in template order, id-less ones included.
    const std::vector<QWidget*>& Controls() const { return controls_; }

    // The window menu, created with the controls; null before Create.
    CSystemMenu* GetSystemMenu() const { return system_menu_; }
    void ShowSystemMenu(const QPoint& global_pos);
    void SetIcon(const QIcon& icon, bool big);
    QIcon GetIcon(bool big) const { return big ? big_icon_ : small_icon_; }

    // Delivers a notification as if the control had sent it.
    void SendNotify(int id, int code);
    // Delivers a system command as the window menu does.
    void SendSysCommand(uint32_t command, intptr_t param = 0);
    // True while a notification handler runs.
    bool InCommand() const { return command_depth_ > 0; }
    // True when the loop may run an idle pass now.
    bool IdleAllowed() const;

    // A message box owned by this dialog.
    int MessageBox(const std::string& text, const std::string& caption, unsigned type);

protected:
    // Binds a handler to a control's notification; a later binding replaces it.
    void OnNotify(int id, int code, std::function<void()> handler);
    template <class D> void OnNotify(int id, int code, void (D::*method)()) {
        D* self = static_cast<D*>(this);
        OnNotify(id, code, [self, method] { (self->*method)(); });
    }

    // Runs the first exchange to the controls; true puts the focus on the first
    // tab stop.
    virtual bool OnInitDialog();
    // Exchange from the controls, then end with IDOK.
    virtual void OnOK();
    // Ends with IDCANCEL, without an exchange.
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* pDX);
    // Close goes to cancel, Minimise minimises; other values are ignored.
    virtual void OnSysCommand(uint32_t command, intptr_t param);
    // One idle pass; count runs from 0 since the last event. True asks for
    // another pass while the loop stays idle.
    virtual bool OnKickIdle(long count);

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    // QDialog's own paths lead to ours.
    void done(int result) override;
    void accept() override;
    void reject() override;

private:
    void CreateControls();
    QWidget* CreateControl(const DialogControl& c);
    void Command(int id);

    const DialogTemplate& tpl_;
    DialogUnits units_;
    std::vector<QWidget*> controls_;
    std::map<int, QWidget*> by_id_;
    std::map<std::pair<int, int>, std::function<void()>> handlers_;
    CSystemMenu* system_menu_ = nullptr;
    QIcon big_icon_;
    QIcon small_icon_;
    bool created_ = false;
    bool ended_ = false;
    bool running_ = false;
    bool exchanging_ = false;
    int result_ = 0;
    int command_depth_ = 0;
};
