#pragma once

#include <array>
#include <cstdint>

#include <QFrame>

class QLineEdit;

// An IPv4 address entry of four fields, 0 to 255 each. Addresses are 32-bit
// numbers in host order, the first field in the top byte; a blank field reads
// as 0. fieldChanged() fires when the user edits a field or moves between
// fields, never for SetAddress. User-interface thread only.
class CIPAddressCtrl : public QFrame {
    Q_OBJECT
public:
    explicit CIPAddressCtrl(QWidget* parent = nullptr);

    void SetAddress(uint32_t host_order);
    // Writes the address; returns how many fields are not blank.
    int GetAddress(uint32_t& host_order) const;
    bool IsBlank() const;
    void ClearAddress();

    QLineEdit* field(int i) const { return fields_[static_cast<std::size_t>(i)]; }

signals:
    void fieldChanged(int field);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnEdited(int i);

    std::array<QLineEdit*, 4> fields_{};
    int last_focused_ = -1;
};
