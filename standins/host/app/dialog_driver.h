#pragma once
// Unattended runs work a module's dialog as a user would: the steps of a file select rows, click
// buttons, pick context menu items, answer the dialogs that open in front (a name to type, a file
// to choose, OK), and wait for what the user would wait for (a row and its state, a status text,
// a file on disk). Each step is printed; one that does not come true in time fails the run, and
// whatever is open is closed so that the script goes on.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QElapsedTimer>
#include <QModelIndex>
#include <QObject>
#include <QPointer>

class QAbstractItemView;
class QDialog;
class QLineEdit;
class QMenu;
class QTimer;
class QWidget;

namespace tolva::host {

struct DriveStep {
    std::string verb;                // upper case, one of kDriveVerbs
    std::vector<std::string> words;  // its arguments (double quotes group blanks)
    std::string line;                // as written, for the run's output
};

// The verbs a step file may use, with the number of arguments each takes (min, max).
struct DriveVerb {
    const char* name;
    int minWords;
    int maxWords;
};
inline constexpr DriveVerb kDriveVerbs[] = {
    {"WAIT_ROW", 1, 2},     // NAME [TEXT]: a row NAME shows, its tip holding TEXT when given
    {"WAIT_GONE", 1, 1},    // NAME: no row NAME any more
    {"WAIT_TEXT", 1, 1},    // TEXT: a label of the dialog in front shows TEXT
    {"WAIT_FILE", 1, 1},    // PATH: the file exists and is not empty
    {"SELECT", 1, 8},       // NAME...: these rows and no others are selected
    {"DOUBLECLICK", 1, 1},  // NAME: a double click on the row
    {"CLICK", 1, 1},        // TEXT: the button with this text, tip or object name
    {"MENU", 1, 1},         // ITEM: the context menu of the selection, its item ITEM
    {"KEY", 1, 1},          // Delete, F2, F5, Return or Escape on the list
    {"TYPE", 1, 1},         // TEXT: into the text field of the dialog in front
    {"OK", 0, 0},           // the dialog in front is accepted
    {"CANCEL", 0, 0},       // the dialog in front is cancelled
    {"SHOT", 1, 1},         // PNG: a picture of the dialog in front
    {"PAUSE", 1, 1},        // MS: a pause
    {"CLOSE", 0, 0},        // the driven dialog is closed
    {"WAIT_CLOSED", 0, 0},  // the driven dialog closes by itself (the last step)
};

// Reads a step file: one step per line, blank lines and lines starting with '#' skipped.
// std::nullopt with *error (naming the line) for an unknown verb or a wrong number of arguments.
[[nodiscard]] std::optional<std::vector<DriveStep>> ReadDriveSteps(
    const std::filesystem::path& file, std::string* error);

class DialogDriver final : public QObject {
public:
    // How long a step may take to come true.
    static constexpr int kStepTimeoutMs = 30000;
    using Print = std::function<void(const std::string&)>;

    // Each entry: a dialog title and the steps for one showing of it, used in order.
    DialogDriver(std::vector<std::pair<std::string, std::vector<DriveStep>>> runs, Print print,
                 int stepTimeoutMs = kStepTimeoutMs, QObject* parent = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // A step failed, or a run was left unused.
    [[nodiscard]] bool Failed() const;

private:
    enum class Outcome { Done, Wait, Fail };
    // What a step acts on: its first argument, the dialog in front and that dialog's list.
    struct Scene {
        const DriveStep& step;
        std::string arg;
        QWidget* front;
        QAbstractItemView* view;
    };
    struct VerbHandler {
        const char* verb;
        Outcome (DialogDriver::*run)(const Scene&);
        bool action;  // the event loop runs it before the next step
    };
    [[nodiscard]] static const VerbHandler* HandlerOf(const std::string& verb);
    [[nodiscard]] static bool IsAction(const std::string& verb);

    void Tick();
    Outcome Run(const DriveStep& step);
    Outcome WaitRow(const Scene& scene);
    Outcome WaitGone(const Scene& scene);
    Outcome WaitText(const Scene& scene);
    Outcome WaitFile(const Scene& scene);
    Outcome Select(const Scene& scene);
    Outcome DoubleClick(const Scene& scene);
    Outcome Click(const Scene& scene);
    Outcome Menu(const Scene& scene);
    Outcome AskForMenu(QAbstractItemView* view);
    Outcome ChooseMenuItem(QMenu* menu, const std::string& item);
    Outcome Key(const Scene& scene);
    Outcome Type(const Scene& scene);
    Outcome Accept(const Scene& scene);
    Outcome Cancel(const Scene& scene);
    Outcome Shot(const Scene& scene);
    Outcome Pause(const Scene& scene);
    Outcome WaitClosed(const Scene& scene);
    Outcome CloseDriven(const Scene& scene);
    // A modal dialog over the driven one, else nullptr with why_ set.
    [[nodiscard]] QDialog* DialogInFront(QWidget* front);
    [[nodiscard]] static QLineEdit* TextFieldOf(QDialog* dialog);
    void Finish(bool failed, const std::string& why);
    void EndWithDialog();
    // The dialog the next step acts on: a modal one opened over the driven dialog, else it.
    [[nodiscard]] QWidget* Front() const;
    [[nodiscard]] QAbstractItemView* ViewOf(QWidget* window) const;
    [[nodiscard]] int RowOf(QAbstractItemView* view, const std::string& name) const;
    [[nodiscard]] QModelIndex IndexOf(QAbstractItemView* view, const std::string& name) const;

    std::vector<std::pair<std::string, std::vector<DriveStep>>> runs_;
    Print print_;
    int stepTimeoutMs_;
    QPointer<QDialog> dialog_;
    bool active_ = false;  // a run is under way
    std::string title_;
    std::vector<DriveStep> steps_;
    std::size_t next_ = 0;
    bool started_ = false;  // the current step was printed
    QElapsedTimer stepClock_;
    QTimer* timer_ = nullptr;
    bool menuAsked_ = false;  // the context menu was asked for and has not shown yet
    std::string why_;         // what the current step waits for or failed on
    bool inTick_ = false;
    bool failed_ = false;
};

}  // namespace tolva::host
