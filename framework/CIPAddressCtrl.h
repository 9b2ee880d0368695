#pragma once

#include <array>
#include <cstdint>

#include <QFrame>

class QLineEdit;

// An IPv4 address entry of four fields, 0 to 255 each. Addresses are 32-bit
// numbers in host order, the first field in the top byte; a blank field reads
// as 0. fieldChanged() fires when the user edits a field or moves between
// fields, never for SetAddress. A dotted address pasted into a field is taken
// field by field. User-interface thread only.
class CIPAddressCtrl : public QFrame {
    Q_OBJECT
public:
    explicit CIPAddressCtrl(QWidget* parent = nullptr);

    void SetAddress(uint32_t host_order);
    // Writes the address; returns how many fields are not blank.
    int GetAddress(uint32_t& host_order) const;
    bool IsBlank() const;

    QLineEdit* field(int i) const { return fields_[static_cast<std::size_t>(i)]; }

    // Pastes text into field i: a whole dotted address fills the four fields,
    // a dotted tail ("2.7") the fields from i on; fieldChanged() fires once.
    // False, with nothing changed, when the text is no such address; a paste
    // of plain digits is then the field's own affair.
    bool PasteAddress(int i, const QString& text);

signals:
    void fieldChanged(int field);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnEdited(int i);
    void ShowFieldMenu(int i, const QPoint& global_pos);

    std::array<QLineEdit*, 4> fields_{};
    int last_focused_ = -1;
};
