#pragma once

#include <cstdint>

#include <QMenu>
#include <QString>

// The window menu a dialog keeps of its own (window managers keep theirs to
// themselves). Entries carry system-command values; choosing one emits
// command(value). Owned by its dialog. User-interface thread only.
class CSystemMenu : public QMenu {
    Q_OBJECT
public:
    explicit CSystemMenu(QWidget* parent, bool with_minimize);

    void AppendSeparator();
    void AppendString(uint32_t command, const QString& text);
    // An entry with a check mark; choosing it emits command(value) as well.
    void AppendCheckable(uint32_t command, const QString& text);
    void SetChecked(uint32_t command, bool checked);
    bool IsChecked(uint32_t command) const;
    // Texts of the entries in order; a separator reads as an empty text.
    QStringList EntryTexts() const;
    // The command value of entry i, or 0 for a separator or a missing entry.
    uint32_t EntryCommand(int i) const;

signals:
    void command(uint32_t value);
};
