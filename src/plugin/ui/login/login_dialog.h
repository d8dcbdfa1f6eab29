#pragma once
// The login dialog: the account service's login page in a web view. The plug-in never sees the
// password; it watches the addresses the page goes to (LoginFlow) and closes with OK once the
// page reports the signed-in user.
#include <cstdint>
#include <string>

#include <QDialog>

#include "ui/login/login_flow.h"

class QWebEngineProfile;
class QWebEngineView;

namespace tolva::ui {

inline constexpr const char* kLoginCaption = "Tolva云建筑欢迎您";
inline constexpr int kLoginClientWidth = 690;
inline constexpr int kLoginClientHeight = 490;
inline constexpr const char* kServerErrorFallback = "server error.";

class Clogindlg final : public QDialog {
    Q_OBJECT

public:
    // Opens `loginUrl` when shown; `switchServer` follows a page that sends the account to
    // another server.
    Clogindlg(const std::string& loginUrl, LoginFlow::SwitchServer switchServer,
              QWidget* parent = nullptr);
    ~Clogindlg() override;

    // After the dialog ended with OK: the page's user id, -1 when it gave none.
    [[nodiscard]] std::int32_t UserId() const { return flow_.UserId(); }
    [[nodiscard]] const std::string& UserIdText() const { return flow_.UserIdText(); }
    [[nodiscard]] QWebEngineView* View() const { return view_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void OnLoadFinished(bool ok);

    LoginFlow flow_;
    // Off the record: cookies, cache and history stay in memory and go with the dialog.
    QWebEngineProfile* profile_;
    QWebEngineView* view_;
    bool closing_ = false;
    int closeTimer_ = 0;  // the short delay before OK once the page reported the user
};

}  // namespace tolva::ui
