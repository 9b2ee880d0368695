/*
 * Presents four line edits as one IPv4 address and converts between their texts and a 32-bit
 * number. User input takes two paths: the event filter sees keys, focus changes and menu requests
 * before a field does, and what it lets through reaches the field, whose textEdited signal then
 * leads to OnEdited. Both paths move the focus from field to field, and last_focused_ remembers
 * where the user was, so that stepping between fields can be told from entering the control.
 * Pastes of dotted text, by key or by menu, meet in PasteAddress.
 */
#include "framework/CIPAddressCtrl.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpressionValidator>

#include "framework/QtChild.h"

namespace {

// The Paste entry of a line edit's standard menu. Qt gives its entries no
// object names, so it is known by the text Qt gives it (translated as Qt's
// own), with the shortcut after a tab.
QAction* PasteAction(const QMenu& menu) {
    const QString text = QLineEdit::tr("&Paste");
    for (QAction* action : menu.actions())
        if (!action->isSeparator() && (action->objectName() == QLatin1String("edit-paste") ||
                                       action->text().section(QLatin1Char('\t'), 0, 0) == text))
            return action;
    return nullptr;
}

} // namespace

CIPAddressCtrl::CIPAddressCtrl(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* layout = MakeQtChild<QHBoxLayout>(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);
    // The pattern limits length and digits but not the value: 999 passes here and is cut to 255 in
    // OnEdited. It also refuses dots, which is why dotted text needs PasteAddress.
    auto* validator =
        MakeQtChild<QRegularExpressionValidator>(QRegularExpression("[0-9]{0,3}"), this);
    for (int i = 0; i < 4; ++i) {
        auto* edit = MakeQtChild<QLineEdit>(this);
        edit->setFrame(false);
        edit->setAlignment(Qt::AlignCenter);
        edit->setValidator(validator);
        edit->setMaxLength(3);
        edit->installEventFilter(this);
        edit->setObjectName(QStringLiteral("field%1").arg(i));
        // Tab moves between controls; the fields are walked with '.' and the mouse.
        edit->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        fields_[static_cast<std::size_t>(i)] = edit;
        layout->addWidget(edit, 1);
        // textEdited, unlike textChanged, stays silent on setText, so neither SetAddress nor the
        // correction inside OnEdited comes back through here.
        connect(edit, &QLineEdit::textEdited, this, [this, i] { OnEdited(i); });
        if (i < 3) {
            auto* dot = MakeQtChild<QLabel>(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignCenter);
            layout->addWidget(dot, 0);
        }
    }
    setFocusProxy(fields_[0]);
}

// The shifts run 24, 16, 8, 0, so 0xC0A80001 shows as 192, 168, 0, 1. Zero bytes are written as
// "0", never left blank.
void CIPAddressCtrl::SetAddress(uint32_t host_order) {
    for (int i = 0; i < 4; ++i)
        fields_[static_cast<std::size_t>(i)]->setText(
            QString::number((host_order >> (24 - 8 * i)) & 0xFF));
}

// Blank fields add 0 to the address but not to the count: 10, blank, blank, 1 gives 0x0A000001 and
// returns 2. A caller needing a complete address must check for 4.
int CIPAddressCtrl::GetAddress(uint32_t& host_order) const {
    host_order = 0;
    int filled = 0;
    for (int i = 0; i < 4; ++i) {
        const QString text = fields_[static_cast<std::size_t>(i)]->text();
        uint32_t value = 0;
        if (!text.isEmpty()) {
            ++filled;
            // Code can set a field's text past the validator through field(); without the limit, a
            // value such as 300 would spill into the bits of the field before it.
            value = std::min(255u, text.toUInt());
        }
        host_order |= value << (24 - 8 * i);
    }
    return filled;
}

bool CIPAddressCtrl::IsBlank() const {
    for (auto* f : fields_)
        if (!f->text().isEmpty())
            return false;
    return true;
}

void CIPAddressCtrl::OnEdited(int i) {
    QLineEdit* edit = fields_[static_cast<std::size_t>(i)];
    // Values above 255 are pulled back to 255, as address fields do.
    if (edit->text().toUInt() > 255)
        edit->setText(QStringLiteral("255"));
    emit fieldChanged(i);
    // Moves on only when the third digit was entered at the end, so correcting a digit in the
    // middle keeps the focus. A value pulled back to 255 also moves on, because setText leaves the
    // cursor at the end.
    if (edit->text().size() == 3 && edit->cursorPosition() == 3 && i < 3) {
        QLineEdit* next = fields_[static_cast<std::size_t>(i) + 1];
        next->setFocus(Qt::TabFocusReason);
        next->selectAll();
    }
}

// Expects i from 0 to 3. All checks come before the first write, so a refused text leaves the
// fields as they were.
bool CIPAddressCtrl::PasteAddress(int i, const QString& text) {
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() < 2 || parts.size() > 4)
        return false;
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,3}$"));
    for (const QString& part : parts)
        if (!number.match(part).hasMatch())
            return false;
    // Four parts always start at field 0, wherever the paste happened; fewer start at i. "2.7" at
    // field 2 fills fields 2 and 3, while at field 3 it would need a fifth field and is refused.
    const int first = parts.size() == 4 ? 0 : i;
    if (first + parts.size() > 4)
        return false;
    int last = first;
    for (int k = 0; k < parts.size(); ++k) {
        last = first + k;
        // Values above 255 are pulled back, as when they are typed.
        fields_[static_cast<std::size_t>(last)]->setText(
            QString::number(std::min(255u, parts[k].toUInt())));
    }
    QLineEdit* end = fields_[static_cast<std::size_t>(last)];
    end->setFocus(Qt::OtherFocusReason);
    end->setCursorPosition(static_cast<int>(end->text().size()));
    last_focused_ = last;
    emit fieldChanged(last);
    return true;
}

void CIPAddressCtrl::ShowFieldMenu(int i, const QPoint& global_pos) {
    QLineEdit* edit = fields_[static_cast<std::size_t>(i)];
    QMenu* menu = edit->createStandardContextMenu();
    // The field's own Paste refuses the dots; ours takes a whole address.
    if (QAction* paste = PasteAction(*menu)) {
        // Drops the field's own paste slot; otherwise one click would run both pastes.
        disconnect(paste, &QAction::triggered, nullptr, nullptr);
        connect(paste, &QAction::triggered, this, [this, i, edit] {
            const QString text = QApplication::clipboard()->text();
            if (!PasteAddress(i, text))
                edit->paste();
        });
    }
    // The caller owns a standard context menu, and popup() returns while it is still open, so the
    // menu has to delete itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(global_pos);
}

bool CIPAddressCtrl::eventFilter(QObject* watched, QEvent* event) {
    int index = -1;
    for (int i = 0; i < 4; ++i)
        if (watched == fields_[static_cast<std::size_t>(i)])
            index = i;
    if (index < 0)
        return QFrame::eventFilter(watched, event);
    if (event->type() == QEvent::FocusIn) {
        // Entering from outside finds -1 and stays silent, as does returning to the same field
        // after a popup; going from field 0 to field 2 reports 2.
        if (last_focused_ >= 0 && last_focused_ != index)
            emit fieldChanged(index);
        last_focused_ = index;
    } else if (event->type() == QEvent::FocusOut) {
        auto* fe = static_cast<QFocusEvent*>(event);
        // Leaving the control altogether ends the field walk.
        if (fe->reason() != Qt::PopupFocusReason && !isAncestorOf(QApplication::focusWidget()))
            last_focused_ = -1;
    } else if (event->type() == QEvent::ContextMenu) {
        ShowFieldMenu(index, static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    } else if (event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        QLineEdit* edit = fields_[static_cast<std::size_t>(index)];
        // When PasteAddress refuses the text, the key goes on to the line edit, which does its
        // ordinary paste.
        if (ke->matches(QKeySequence::Paste) &&
            PasteAddress(index, QApplication::clipboard()->text()))
            return true;
        if ((ke->key() == Qt::Key_Period || ke->key() == Qt::Key_Space) && index < 3) {
            if (!edit->text().isEmpty()) {
                QLineEdit* next = fields_[static_cast<std::size_t>(index) + 1];
                next->setFocus(Qt::TabFocusReason);
                next->selectAll();
            }
            // Swallowed even when the field is blank, so a second '.' after an automatic move does
            // not skip a field.
            return true;
        }
        // At the start of a field there is nothing left to delete, so Backspace steps back one
        // field without removing a digit there.
        if (ke->key() == Qt::Key_Backspace && edit->cursorPosition() == 0 && index > 0) {
            fields_[static_cast<std::size_t>(index - 1)]->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}
