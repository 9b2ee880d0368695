#pragma once

#include <functional>
#include <string>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "secure/DeviceId.h"
#include "secure/TrustList.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiFixture.h"
#include "ui/CTrustedDevicesDlg.h"

// An ID no device here has.
inline quillpost::secure::DeviceId SomeId(uint8_t fill) {
    std::array<uint8_t, quillpost::secure::DeviceId::kBytes> bytes{};
    bytes.fill(fill);
    return quillpost::secure::DeviceId(bytes);
}

// The window with its device identity and trust list in the test's folder.
class SecureUiTest : public UiTest {
protected:
    std::string Folder() const { return config_ + "/quillpost"; }
    quillpost::secure::TrustList Trusted() const {
        quillpost::secure::TrustList list;
        std::string error;
        EXPECT_TRUE(quillpost::secure::TrustList::Load(
            quillpost::secure::TrustList::PathIn(Folder()), list, error))
            << error;
        return list;
    }
    // Opens Trusted Devices (from the window menu, or by open); act runs
    // with it open.
    void Devices(const std::function<void(CTrustedDevicesDlg&)>& act,
                 const std::function<void()>& open = {}) {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<CTrustedDevicesDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            ran = true;
            act(*d);
            if (d->isVisible())
                d->reject();
        });
        if (open)
            open();
        else
            dlg->SendSysCommand(IDM_TRUSTEDDEVICES);
        EXPECT_TRUE(ran);
    }
    template <typename T> static T* Child(QDialog& d, const char* name) {
        T* child = d.findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    static void AddRow(QDialog& d, const QString& id, const QString& name) {
        Child<QLineEdit>(d, "add_id")->setText(id);
        Child<QLineEdit>(d, "add_name")->setText(name);
        Child<QPushButton>(d, "add")->click();
    }

private:
    // The identity and the trust list go into the test's folder, never into
    // the user's.
    std::string config_ = tmp.file("config");
    testsupport::ScopedEnv config_home_{"XDG_CONFIG_HOME", config_};
};
