#pragma once
// Unattended answers for web pages that dialogs show (a module's login page): the form with a
// password field is filled in and submitted, as a user at the keyboard would.
#include <string>
#include <utility>
#include <vector>

#include <QObject>

namespace tolva::host {

class WebFormFiller final : public QObject {
public:
    static constexpr int kMaxSubmitsPerDialog = 3;

    explicit WebFormFiller(std::vector<std::pair<std::string, std::string>> fields,
                           QObject* parent = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace tolva::host
