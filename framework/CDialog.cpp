/*
 * Builds a dialog window from a template and runs it. Create makes the controls and calls
 * OnInitDialog; DoModal adds a nested event loop that offers idle time until EndDialog sets
 * ended_. Control events, Enter, Esc and the close box end up in SendNotify, which runs a
 * registered handler or the default OK and Cancel commands. UpdateData copies between members and
 * controls through DoDataExchange, and exchanging_ mutes notifications meanwhile. command_depth_
 * counts the commands in progress, during which no idle work is allowed.
 */
#include "framework/CDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "framework/AfxResources.h"
#include "framework/CDataExchange.h"
#include "framework/CIPAddressCtrl.h"
#include "framework/CListBox.h"
#include "framework/CRichEditCtrl.h"
#include "framework/CSystemMenu.h"
#include "framework/CToggleButton.h"
#include "framework/CTreeCtrl.h"
#include "framework/DialogService.h"
#include "framework/FrameOverlay.h"
#include "framework/QtChild.h"
#include "platform/PeerAddress.h"

namespace {

// Turns a control's loss of focus into a notification. Focus taken by a popup
// (a menu) is not a loss: the control gets it back when the popup closes.
class FocusLossFilter : public QObject {
public:
    // The caller still has to install the filter. The parent owns it; MakeEdit passes the watched
    // edit itself, so both go together.
    FocusLossFilter(QObject* parent, std::function<void()> on_loss)
        : QObject(parent), on_loss_(std::move(on_loss)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusOut &&
            static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
            // The edit finishes its own focus loss first (it drops its selection
            // there); a failed exchange in the handler then gives the focus back
            // with the whole text selected, and nothing undoes that afterwards.
            watched->event(event);
            // The edit has handled the event by now, through the direct call to event(), which
            // does not pass through the filters again. Returning true keeps Qt from delivering the
            // same focus loss a second time.
            on_loss_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> on_loss_;
};

// Alt+Space opens the window menu where the desktop leaves that key to the
// window; most desktops take it for their own menu, and leave F10 alone.
bool IsWindowMenuKey(const QKeyEvent& key) {
    // Other modifiers may be held along with Alt here, but F10 must come alone: Shift+F10 leaves
    // ShiftModifier in the masked value and is not taken.
    if (key.key() == Qt::Key_Space && (key.modifiers() & Qt::AltModifier))
        return true;
    return key.key() == Qt::Key_F10 && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Gives the horizontal part alone; callers add the vertical one. Centring wins when both styles
// are set.
Qt::Alignment TextAlignment(uint32_t styles) {
    if (styles & CS_CENTER)
        return Qt::AlignHCenter;
    if (styles & CS_RIGHT)
        return Qt::AlignRight;
    return Qt::AlignLeft;
}

// A dialog with a parent is a Qt::Dialog, which stays with its owner; one without a parent, or
// with DS_APPWINDOW, becomes a window of its own.
Qt::WindowFlags FlagsFor(const DialogTemplate& tpl, QWidget* parent) {
    Qt::WindowFlags flags = (parent && !(tpl.styles & DS_APPWINDOW)) ? Qt::Dialog : Qt::Window;
    // Makes Qt take the decorations from the hints set here instead of its defaults for the window
    // type, so a template without DS_CAPTION asks for no title bar.
    flags |= Qt::CustomizeWindowHint;
    if (tpl.styles & DS_CAPTION)
        flags |= Qt::WindowTitleHint;
    if (tpl.styles & DS_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (tpl.styles & DS_MINIMIZEBOX)
        flags |= Qt::WindowMinimizeButtonHint;
    if (tpl.styles & DS_MAXIMIZEBOX)
        flags |= Qt::WindowMaximizeButtonHint;
    return flags;
}

// One maker per control kind: each builds the widget with the template's
// text and styles, parented to the dialog, and wires its notifications.

QString ControlText(const DialogControl& c) {
    return QString::fromLatin1(c.text ? c.text : "");
}

// Without the tab stop style a control can still be focused by a click, but Tab passes it by.
Qt::FocusPolicy FocusFor(const DialogControl& c) {
    return (c.styles & CS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus;
}

QWidget* MakeLabel(CDialog* dlg, const DialogControl& c) {
    // Static text wraps at blanks only; a slash joins the words around it.
    QString shown = ControlText(c);
    // U+2060 is the word joiner: it has no width and forbids a line break where it stands.
    // WindowText takes it out again, so callers read back the template's text.
    shown.replace(QLatin1Char('/'), QStringLiteral("/\u2060"));
    auto* label = MakeQtChild<QLabel>(shown, dlg);
    label->setAlignment(TextAlignment(c.styles) | Qt::AlignTop);
    label->setWordWrap(true);
    // Keeps Qt from guessing that a text with angle brackets is markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QWidget* MakeButton(CDialog* dlg, const DialogControl& c) {
    const QString text = ControlText(c);
    QPushButton* button = c.kind == ControlKind::ToggleButton
                              ? MakeQtChild<CToggleButton>(text, dlg)
                              : MakeQtChild<QPushButton>(text, dlg);
    // Enter belongs to the dialog (its OK command), never to the focused button.
    button->setAutoDefault(false);
    button->setDefault((c.styles & CS_DEFPUSHBUTTON) != 0);
    button->setFocusPolicy(FocusFor(c));
    // The lambda outlives this call, so it holds a copy of the number and not the reference c.
    const int id = c.id;
    QObject::connect(button, &QPushButton::clicked, dlg,
                     [dlg, id] { dlg->SendNotify(id, BN_CLICKED); });
    return button;
}

// A line edit has no signal for a plain loss of focus that tells a popup apart, so EN_KILLFOCUS
// comes from a FocusLossFilter installed on it.
QWidget* MakeEdit(CDialog* dlg, const DialogControl& c) {
    auto* edit = MakeQtChild<QLineEdit>(ControlText(c), dlg);
    edit->setReadOnly((c.styles & CS_READONLY) != 0);
    edit->setAlignment(TextAlignment(c.styles) | Qt::AlignVCenter);
    edit->setFrame((c.styles & (CS_BORDER | CS_CLIENTEDGE)) != 0);
    edit->setFocusPolicy(FocusFor(c));
    const int id = c.id;
    edit->installEventFilter(
        MakeQtChild<FocusLossFilter>(edit, [dlg, id] { dlg->SendNotify(id, EN_KILLFOCUS); }));
    return edit;
}

QWidget* MakeListBox(CDialog* dlg, const DialogControl& c) {
    auto* list = MakeQtChild<CListBox>(dlg);
    list->setSelectionMode((c.styles & CS_NOSEL) ? QAbstractItemView::NoSelection
                                                 : QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy((c.styles & CS_DISABLENOSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                     : Qt::ScrollBarAsNeeded);
    list->setHorizontalScrollBarPolicy((c.styles & CS_HSCROLL) ? Qt::ScrollBarAsNeeded
                                                               : Qt::ScrollBarAlwaysOff);
    list->setFocusPolicy(FocusFor(c));
    FrameOverlay::Attach(list);
    return list;
}

// Either of the two root styles turns on the expanders at the top level. A double click is passed
// on as NM_DBLCLK.
QWidget* MakeTreeView(CDialog* dlg, const DialogControl& c) {
    auto* tree = MakeQtChild<CTreeCtrl>(dlg);
    tree->setRootIsDecorated((c.styles & (CS_LINESATROOT | CS_HASBUTTONS)) != 0);
    tree->setItemsExpandable(true);
    tree->setHorizontalScrollBarPolicy((c.styles & CS_HSCROLL) ? Qt::ScrollBarAsNeeded
                                                               : Qt::ScrollBarAlwaysOff);
    if (c.styles & CS_TRACKSELECT) {
        // Without tracking, a widget gets mouse moves just while a button is held, and the item
        // under the pointer could not be followed.
        tree->setMouseTracking(true);
        tree->setAttribute(Qt::WA_Hover);
    }
    tree->setFocusPolicy(FocusFor(c));
    const int id = c.id;
    QObject::connect(tree, &CTreeCtrl::itemDoubleClickNotify, dlg,
                     [dlg, id] { dlg->SendNotify(id, NM_DBLCLK); });
    FrameOverlay::Attach(tree);
    return tree;
}

// The focus policy is changed on the first field, not on the control as a whole, and just when the
// template has no tab stop for it.
QWidget* MakeIPAddress(CDialog* dlg, const DialogControl& c) {
    auto* ip = MakeQtChild<CIPAddressCtrl>(dlg);
    if (!(c.styles & CS_TABSTOP))
        ip->field(0)->setFocusPolicy(Qt::ClickFocus);
    const int id = c.id;
    QObject::connect(ip, &CIPAddressCtrl::fieldChanged, dlg,
                     [dlg, id] { dlg->SendNotify(id, IPN_FIELDCHANGED); });
    return ip;
}

QWidget* MakeRichEdit(CDialog* dlg, const DialogControl& c) {
    auto* rich = MakeQtChild<CRichEditCtrl>(dlg);
    rich->setReadOnly((c.styles & CS_READONLY) != 0);
    rich->setVerticalScrollBarPolicy((c.styles & CS_VSCROLL) ? Qt::ScrollBarAlwaysOn
                                                             : Qt::ScrollBarAsNeeded);
    rich->setFrameShape((c.styles & (CS_BORDER | CS_CLIENTEDGE)) ? QFrame::StyledPanel
                                                                 : QFrame::NoFrame);
    rich->setFocusPolicy(FocusFor(c));
    FrameOverlay::Attach(rich);
    return rich;
}

// The control's text is the icon's resource number in decimal; a text that is no number counts as
// 0. The picture is square, at most 32 pixels, and fits the shorter side: a 40 by 24 area gives
// 24.
QWidget* MakeIcon(CDialog* dlg, const DialogControl& c) {
    auto* label = MakeQtChild<QLabel>(dlg);
    const QRect r = dlg->Units().MapRect(c.x, c.y, c.cx, c.cy);
    const int side = std::min(32, std::min(r.width(), r.height()));
    label->setPixmap(AfxLoadIcon(ControlText(c).toInt()).pixmap(side, side));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

// Sets up the bare window. The controls wait for Create, because virtual calls such as
// OnInitDialog and DoDataExchange would not reach the derived class from a constructor.
CDialog::CDialog(const DialogTemplate& tpl, QWidget* parent)
    : QDialog(parent, FlagsFor(tpl, parent)), tpl_(tpl), units_(tpl.font_family, tpl.font_points) {
    setWindowTitle(QString::fromLatin1(tpl.caption ? tpl.caption : ""));
    setFont(units_.font());
    setSizeGripEnabled(false);
    // The template's size is in dialog units, which units_ converts to pixels from the template's
    // font; the window cannot be resized afterwards.
    setFixedSize(units_.MapRect(0, 0, tpl.cx, tpl.cy).size());
    setObjectName(QStringLiteral("dlg%1").arg(tpl.id));
}

CDialog::~CDialog() {
    // The derived dialog is gone already: hiding the window and deleting the
    // controls move the focus, and no notification may reach a handler now.
    ended_ = true;
    handlers_.clear();
    hide();
    // The controls go while this object's members still exist. Left to ~QObject, they would be
    // deleted after handlers_ and by_id_ are gone, with signals and event filters still leading
    // back here.
    for (QWidget* w : controls_)
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): a child, deleted before ~QObject would.
        delete w;
    controls_.clear();
    by_id_.clear();
}

// A second call builds nothing and just tells whether the dialog is still open. False means that
// it has ended, which OnInitDialog can bring about by calling EndDialog.
bool CDialog::Create() {
    if (created_)
        return !ended_;
    created_ = true;
    CreateControls();
    // An OnInitDialog that returns false keeps the focus where it put it. Otherwise the first
    // enabled tab stop in template order gets it.
    if (OnInitDialog() && !ended_) {
        for (QWidget* w : controls_)
            if (w->property("tabstop").toBool() && w->isEnabled()) {
                w->setFocus(Qt::TabFocusReason);
                break;
            }
    }
    return !ended_;
}

// Runs the dialog and returns the value given to EndDialog. If it ended during OnInitDialog, or in
// an earlier run, that result comes back without the window being shown: nothing here clears
// ended_.
int CDialog::DoModal() {
    if (!Create())
        return result_;
    // Qt applies a change of modality when a window is shown, so this has to come before show().
    setWindowModality(Qt::ApplicationModal);
    QWidget* owner = parentWidget();
    const QRect area = owner && owner->isVisible()
                           ? owner->frameGeometry()
                           : (screen() ? screen()->availableGeometry() : QRect());
    // Centres over the visible owner, or else on the screen's free area. For an area of 1920 by
    // 1080 at the origin the centre is (959, 539), so a 400 by 300 dialog goes to (759, 389).
    if (area.isValid())
        move(area.center() - QPoint(width() / 2, height() / 2));
    show();
    raise();
    activateWindow();
    running_ = true;
    long idle_count = 0;
    while (!ended_) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // A loop made of processEvents calls does not deliver deferred deletes by itself; without
        // this line, objects released with deleteLater would pile up while the dialog runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (ended_)
            break;
        // As long as OnKickIdle returns true it is called again with 0, 1, 2 and so on, and
        // waiting events are handled between the calls.
        if (IdleAllowed() && OnKickIdle(idle_count++))
            continue;
        // EndDialog may have been called from OnKickIdle; the wait below would then hold the
        // dialog open until some further event arrived.
        if (ended_)
            break;
        // Sleeps until something happens, then starts a new idle round from 0.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        idle_count = 0;
    }
    running_ = false;
    hide();
    return result_;
}

// Marks the end and returns, so a handler that calls it runs on to its own end. DoModal hides the
// window once its loop sees ended_; a dialog shown without DoModal is hidden here.
void CDialog::EndDialog(int result) {
    result_ = result;
    ended_ = true;
    if (!running_)
        hide();
}

// Idle work is held back while a command, an exchange, a message box or a popup menu is open, and
// while another modal window is in front, since it could change what those are working on.
bool CDialog::IdleAllowed() const {
    if (!running_ || ended_ || command_depth_ > 0 || exchanging_ || DialogService::AnyOpen())
        return false;
    if (QApplication::activePopupWidget())
        return false;
    QWidget* modal = QApplication::activeModalWidget();
    return modal == nullptr || modal == this;
}

bool CDialog::UpdateData(bool save_and_validate) {
    // A nested call leaves exchanging_ set for the outer one, so notifications stay muted until
    // the outermost exchange is done.
    const bool outer = !exchanging_;
    exchanging_ = true;
    CDataExchange dx(this, save_and_validate);
    DoDataExchange(&dx);
    if (outer)
        exchanging_ = false;
    return !dx.Failed();
}

// Returns nullptr for an unknown id and for IDC_STATIC, which CreateControls does not register. If
// a template uses an id twice, the later control is found.
QWidget* CDialog::GetDlgItem(int id) const {
    const auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
}

QString CDialog::GetDlgItemText(int id) const {
    return WindowText(GetDlgItem(id));
}

void CDialog::SetDlgItemText(int id, const QString& text) {
    SetWindowText(GetDlgItem(id), text);
}

// A null control, or one of a class not tested here, gives an empty string, so GetDlgItemText
// needs no check of its own.
QString CDialog::WindowText(const QWidget* control) {
    if (auto* edit = qobject_cast<const QLineEdit*>(control))
        return edit->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->text();
    if (auto* label = qobject_cast<const QLabel*>(control))
        return QString(label->text()).remove(QChar(0x2060));
    if (auto* box = qobject_cast<const QGroupBox*>(control))
        return box->title();
    if (auto* rich = qobject_cast<const CRichEditCtrl*>(control))
        return rich->GetWindowText();
    if (auto* ip = qobject_cast<const CIPAddressCtrl*>(control)) {
        uint32_t a = 0;
        ip->GetAddress(a);
        return QString::fromStdString(DottedQuad(a));
    }
    return QString();
}

void CDialog::SetWindowText(QWidget* control, const QString& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(text);
        // setText leaves the cursor at the end, which would scroll a long text until its beginning
        // is out of sight.
        edit->setCursorPosition(0);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(text);
    } else if (auto* box = qobject_cast<QGroupBox*>(control)) {
        box->setTitle(text);
    } else if (auto* rich = qobject_cast<CRichEditCtrl*>(control)) {
        rich->SetWindowText(text);
    }
}

void CDialog::ShowSystemMenu(const QPoint& global_pos) {
    if (system_menu_)
        system_menu_->exec(global_pos);
}

// Both sizes are remembered, but the window shows whichever icon was set last.
void CDialog::SetIcon(const QIcon& icon, bool big) {
    (big ? big_icon_ : small_icon_) = icon;
    setWindowIcon(icon);
}

// A registered handler replaces the default action: with one for IDOK, OnOK runs only if the
// handler calls it. A notification with neither handler nor default has no effect.
void CDialog::SendNotify(int id, int code) {
    // Focus changes and edits caused by an exchange (its message box, the
    // focus put on a failing field) must not start another one.
    if (exchanging_ || ended_)
        return;
    const auto it = handlers_.find({id, code});
    ++command_depth_;
    if (it != handlers_.end()) {
        // Runs a copy, because the handler may call OnNotify for its own id and code and so
        // overwrite the stored function while it is executing.
        const std::function<void()> handler = it->second;
        handler();
    } else if (code == BN_CLICKED && id == IDOK) {
        OnOK();
    } else if (code == BN_CLICKED && id == IDCANCEL) {
        OnCancel();
    }
    --command_depth_;
}

// Unlike SendNotify this is not muted during an exchange, though SC_CLOSE still is, as it goes on
// through SendNotify.
void CDialog::SendSysCommand(uint32_t command, intptr_t param) {
    ++command_depth_;
    OnSysCommand(command, param);
    --command_depth_;
}

int CDialog::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
    return DialogService::ShowMessageBox(this, text, caption, type);
}

// There is one handler for each pair of id and code, and a later registration replaces the
// earlier. It must not be empty, since SendNotify calls it without a test.
void CDialog::OnNotify(int id, int code, std::function<void()> handler) {
    handlers_[{id, code}] = std::move(handler);
}

// An override has to call this or UpdateData(false) itself, or the controls keep the template's
// texts in place of the members' values.
bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::OnOK() {
    // When a control is refused the dialog stays open, with the focus already on that control.
    if (!UpdateData(true))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnSysCommand(uint32_t command, intptr_t) {
    // The low four bits are masked off before the comparison, so 0xF063 is handled as 0xF060.
    switch (command & 0xFFF0) {
    case SC_CLOSE:
        // Closing the window is the cancel command, as Esc is.
        SendNotify(IDCANCEL, BN_CLICKED);
        break;
    case SC_MINIMIZE:
        showMinimized();
        break;
    default:
        break;
    }
}

// False lets DoModal sleep until the next event. An override that keeps returning true keeps the
// loop busy.
bool CDialog::OnKickIdle(long) {
    return false;
}

void CDialog::keyPressEvent(QKeyEvent* event) {
    if (IsWindowMenuKey(*event)) {
        ShowSystemMenu(mapToGlobal(QPoint(0, 0)));
        event->accept();
        return;
    }
    // Enter and Esc count with Shift or from the keypad, but not with Ctrl, Alt or Meta.
    if (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) {
        // NOLINTNEXTLINE(bugprone-parent-virtual-call): past QDialog's Esc and Enter, handled here.
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        SendNotify(IDCANCEL, BN_CLICKED);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Enter stands for the template's first default button. If that one is disabled, or there
        // is none, IDOK is sent instead.
        int id = IDOK;
        for (const DialogControl* c = tpl_.controls; c != tpl_.controls + tpl_.control_count; ++c)
            if ((c->styles & CS_DEFPUSHBUTTON) && c->id != IDC_STATIC) {
                QWidget* w = GetDlgItem(c->id);
                if (w && w->isEnabled())
                    id = c->id;
                break;
            }
        SendNotify(id, BN_CLICKED);
        break;
    }
    default:
        // NOLINTNEXTLINE(bugprone-parent-virtual-call): past QDialog's Esc and Enter, handled here.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// The request travels through OnSysCommand and SendNotify to the IDCANCEL handler or OnCancel, so
// a handler can keep the dialog open.
void CDialog::closeEvent(QCloseEvent* event) {
    // The window stays until the dialog ends itself; the close box is a command.
    event->ignore();
    if (!ended_)
        SendSysCommand(SC_CLOSE);
}

void CDialog::contextMenuEvent(QContextMenuEvent* event) {
    QWidget* under = childAt(event->pos());
    // Empty ground, labels and group boxes count as the window's own surface and open its menu;
    // over other controls the event takes Qt's usual way.
    if (under == nullptr || qobject_cast<QLabel*>(under) || qobject_cast<QGroupBox*>(under)) {
        ShowSystemMenu(event->globalPos());
        event->accept();
        return;
    }
    QDialog::contextMenuEvent(event);
}

// Replaces QDialog's own ending, so that a call from Qt also sets the result and the flag that
// DoModal watches.
void CDialog::done(int result) {
    EndDialog(result);
}

// Sent as a command so that OnOK can validate first. A handler for IDOK must finish with
// EndDialog: calling accept() there would send the same command again without end.
void CDialog::accept() {
    SendNotify(IDOK, BN_CLICKED);
}

void CDialog::reject() {
    SendNotify(IDCANCEL, BN_CLICKED);
}

// Makes the controls in template order and keeps that order in controls_, from which the tab order
// and Create's first focus follow. Create lets it run once.
void CDialog::CreateControls() {
    for (std::size_t i = 0; i < tpl_.control_count; ++i) {
        const DialogControl& c = tpl_.controls[i];
        QWidget* w = CreateControl(c);
        w->setGeometry(units_.MapRect(c.x, c.y, c.cx, c.cy));
        // Our fonts run a little taller than the ones layouts were drawn for:
        // a wrapped label may grow downwards rather than lose its last line.
        if (auto* label = qobject_cast<QLabel*>(w); label && label->wordWrap()) {
            // A label 30 pixels high whose wrapped text needs 45 grows to 45; one with room to
            // spare keeps the template's height.
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height())
                label->resize(label->width(), needed);
        }
        // Static controls share one id, so their names use the position in the template to stay
        // distinct.
        w->setObjectName(c.id == IDC_STATIC ? QStringLiteral("ctl_static%1").arg(i)
                                            : QStringLiteral("ctl%1").arg(c.id));
        w->setProperty("controlId", c.id);
        w->setProperty("styles", QVariant::fromValue(c.styles));
        w->setProperty("tabstop", (c.styles & CS_TABSTOP) != 0);
        if (c.styles & CS_DISABLED)
            w->setEnabled(false);
        controls_.push_back(w);
        if (c.id != IDC_STATIC)
            by_id_[c.id] = w;
    }
    // Tab order is template order over the tab stops.
    QWidget* previous = nullptr;
    for (QWidget* w : controls_) {
        if (!w->property("tabstop").toBool())
            continue;
        // Links neighbouring stops in pairs: for stops A, B and C, first A to B, then B to C.
        // Disabled ones are linked too and take their place once enabled.
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
    // Group boxes frame the others: keep them underneath and let clicks through.
    for (QWidget* w : controls_)
        if (qobject_cast<QGroupBox*>(w)) {
            w->lower();
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
    system_menu_ = MakeQtChild<CSystemMenu>(this, (tpl_.styles & DS_MINIMIZEBOX) != 0);
    connect(system_menu_, &CSystemMenu::command, this,
            [this](uint32_t value) { SendSysCommand(value); });
    // The window menu's keys must reach it before a focused button takes
    // the Space of Alt+Space as a click, so every control's key presses pass
    // here first.
    for (QWidget* w : controls_) {
        w->installEventFilter(this);
        // In a control built from several widgets, the inner ones receive the keys. An edit now
        // has two filters; Qt asks the last installed first, and this one lets focus events
        // through to the FocusLossFilter.
        for (QWidget* child : w->findChildren<QWidget*>())
            child->installEventFilter(this);
    }
}

// Sees the controls' keys before they do. When the dialog itself has the focus, keyPressEvent does
// the same job.
bool CDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        if (IsWindowMenuKey(*static_cast<QKeyEvent*>(event))) {
            ShowSystemMenu(mapToGlobal(QPoint(0, 0)));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QWidget* CDialog::CreateControl(const DialogControl& c) {
    switch (c.kind) {
    case ControlKind::Label:
        return MakeLabel(this, c);
    case ControlKind::GroupBox:
        return MakeQtChild<QGroupBox>(ControlText(c), this);
    case ControlKind::PushButton:
    case ControlKind::ToggleButton:
        return MakeButton(this, c);
    case ControlKind::Edit:
        return MakeEdit(this, c);
    case ControlKind::ListBox:
        return MakeListBox(this, c);
    case ControlKind::TreeView:
        return MakeTreeView(this, c);
    case ControlKind::IPAddress:
        return MakeIPAddress(this, c);
    case ControlKind::RichEdit:
        return MakeRichEdit(this, c);
    case ControlKind::Icon:
        return MakeIcon(this, c);
    }
    // A kind without a case above gets a blank widget, so CreateControls has something to place
    // and register.
    return MakeQtChild<QWidget>(this);
}
