/*
 * Builds a window menu whose entries each carry a numeric command, and turns a click into the
 * command signal with that number. The number stored in the action is also the key for later
 * lookups, so callers need not hold on to actions.
 */
#include "framework/CSystemMenu.h"

#include <QAction>

#include "framework/DialogTypes.h"

CSystemMenu::CSystemMenu(QWidget* parent, bool with_minimize) : QMenu(parent) {
    if (with_minimize)
        AppendString(SC_MINIMIZE, tr("Mi&nimise"));
    AppendString(SC_CLOSE, tr("&Close\tAlt+F4"));
}

void CSystemMenu::AppendSeparator() {
    addSeparator();
}

void CSystemMenu::AppendString(uint32_t value, const QString& text) {
    QAction* action = addAction(text);
    action->setData(QVariant::fromValue(value));
    // triggered fires on user activation but not on setChecked, so SetChecked sends no command.
    connect(action, &QAction::triggered, this, [this, value] { emit command(value); });
}

void CSystemMenu::AppendCheckable(uint32_t value, const QString& text) {
    AppendString(value, text);
    actions().back()->setCheckable(true);
}

// Marks every entry with this value, while IsChecked reports the first one.
void CSystemMenu::SetChecked(uint32_t value, bool checked) {
    for (QAction* a : actions())
        if (!a->isSeparator() && a->data().value<uint32_t>() == value)
            a->setChecked(checked);
}

bool CSystemMenu::IsChecked(uint32_t value) const {
    for (const QAction* a : actions())
        if (!a->isSeparator() && a->data().value<uint32_t>() == value)
            return a->isChecked();
    return false;
}

QStringList CSystemMenu::EntryTexts() const {
    QStringList texts;
    // Separators keep their place as empty strings, so positions here match those EntryCommand
    // takes.
    for (const QAction* a : actions())
        texts << (a->isSeparator() ? QString() : a->text());
    return texts;
}

uint32_t CSystemMenu::EntryCommand(int i) const {
    const QList<QAction*> list = actions();
    if (i < 0 || i >= list.size() || list[i]->isSeparator())
        return 0;
    return list[i]->data().value<uint32_t>();
}
