/*
 * Parses step files into DriveStep lists and plays them against dialogs as they show. The event
 * filter starts a run when a dialog whose title matches a pending run shows: the run's steps move
 * out of runs_, and a 50 ms timer calls Tick. Tick runs steps through the handler table until one
 * waits, fails or is an action that needs the event loop to turn. Actions post their clicks, keys
 * and mouse events with zero-delay single-shot timers, so anything modal they open runs its own
 * loop outside the tick. A run ends through Finish, when all steps are done, on a failure or
 * timeout, or through EndWithDialog when the dialog hides, finishes or is gone; Finish closes what
 * is open over the dialog, then rejects the dialog.
 */
#include "dialog_driver.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

#include <tolva/platform/text.h>

#include "host.h"

namespace tolva::host {

namespace {

// Interval of the step timer: each tick retries a waiting step, so a wait is polled every 50 ms
// until it comes true or the step timeout passes.
constexpr int kTickMs = 50;

// Exact, case-sensitive search of kDriveVerbs; ReadDriveSteps upper-cases the verb first, so step
// files may write verbs in any case.
const DriveVerb* FindVerb(const std::string& name) {
    for (const DriveVerb& verb : kDriveVerbs) {
        if (name == verb.name) {
            return &verb;
        }
    }
    return nullptr;
}

// toStdString yields UTF-8, so titles, labels and row texts compare byte for byte with the UTF-8
// text of step files.
std::string Utf8(const QString& text) {
    return text.toStdString();
}

// "同步(&S)" answers to "同步" and to "同步(S)".
bool LabelMatches(const QString& label, const std::string& wanted) {
    QString plain = label;
    plain.remove(QLatin1Char('&'));
    if (Utf8(plain) == wanted) {
        return true;
    }
    // The suffix is cut at the last '('; open > 0 keeps a label that starts with '(' from matching
    // an empty wanted text.
    const qsizetype open = plain.lastIndexOf(QLatin1Char('('));
    return open > 0 && plain.endsWith(QLatin1Char(')')) && Utf8(plain.left(open)) == wanted;
}

// Names are case-sensitive and only these five map to keys; ReadDriveSteps rejects any other KEY
// argument, so Key dereferences the result without a check.
std::optional<int> KeyOf(const std::string& name) {
    if (name == "Delete") {
        return Qt::Key_Delete;
    }
    if (name == "F2") {
        return Qt::Key_F2;
    }
    if (name == "F5") {
        return Qt::Key_F5;
    }
    if (name == "Return") {
        return Qt::Key_Return;
    }
    if (name == "Escape") {
        return Qt::Key_Escape;
    }
    return std::nullopt;
}

// Sends a key as the keyboard would, from the event loop (what it starts may wait for a user).
void PostKey(QWidget* target, int key) {
    // The press and release are sent on a later pass of the event loop, after the current Tick
    // returns, so a modal dialog the key opens does not block the tick; with target as the timer's
    // context, the call is dropped if target is destroyed first.
    QTimer::singleShot(0, target, [target, key] {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    });
}

}  // namespace

std::optional<std::vector<DriveStep>> ReadDriveSteps(const std::filesystem::path& file,
                                                     std::string* error) {
    // error must point to a string: every failing return writes it.
    std::ifstream in(file);
    if (!in) {
        *error = "cannot read the step file " + file.string();
        return std::nullopt;
    }
    std::vector<DriveStep> steps;
    std::string line;
    // number counts every physical line, skipped ones included, so messages cite the line as an
    // editor shows it.
    for (int number = 1; std::getline(in, line); ++number) {
        // Drops a trailing CR, so files with CRLF endings parse like LF ones.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::vector<std::string> words = SplitCommandLine(line);
        // Lines with no words, and lines whose first word begins with '#', are skipped.
        if (words.empty() || words.front().front() == '#') {
            continue;
        }
        DriveStep step;
        step.verb = platform::AsciiUpper(words.front());
        step.words.assign(words.begin() + 1, words.end());
        // The whole line, CR removed, is kept for the printed run output and for failure messages.
        step.line = line;
        const DriveVerb* verb = FindVerb(step.verb);
        const auto count = static_cast<int>(step.words.size());
        const std::string where = file.filename().string() + ":" + std::to_string(number) + ": ";
        if (verb == nullptr) {
            *error = where + "unknown step " + words.front();
            return std::nullopt;
        }
        // Example: SELECT with nine names fails as "SELECT takes 1 to 8 argument(s)"; OK with one
        // word fails as "OK takes 0 argument(s)".
        if (count < verb->minWords || count > verb->maxWords) {
            *error = where + step.verb + " takes " + std::to_string(verb->minWords) +
                     (verb->maxWords != verb->minWords ? " to " + std::to_string(verb->maxWords)
                                                       : std::string()) +
                     " argument(s)";
            return std::nullopt;
        }
        // KEY and PAUSE take exactly one word, so words[0] exists here; PAUSE allows only digits
        // and at most five of them, which keeps a pause at or below 99999 ms.
        if ((step.verb == "KEY" && !KeyOf(step.words[0])) ||
            (step.verb == "PAUSE" &&
             (step.words[0].find_first_not_of("0123456789") != std::string::npos ||
              step.words[0].size() > 5))) {
            *error = where + "bad argument " + step.words[0];
            return std::nullopt;
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

DialogDriver::DialogDriver(std::vector<std::pair<std::string, std::vector<DriveStep>>> runs,
                           Print print, int stepTimeoutMs, QObject* parent)
    : QObject(parent),
      runs_(std::move(runs)),
      print_(std::move(print)),
      stepTimeoutMs_(stepTimeoutMs) {
    // The timer is created stopped; it starts only when eventFilter begins a run.
    timer_ = new QTimer(this);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, &DialogDriver::Tick);
}

// Also true when runs_ still holds entries (a title never shown, or shown fewer times than it has
// runs) or a run is still active when the script ends.
bool DialogDriver::Failed() const {
    return failed_ || !runs_.empty() || active_;
}

bool DialogDriver::eventFilter(QObject* watched, QEvent* event) {
    auto* dialog = qobject_cast<QDialog*>(watched);
    // A dialog that is hidden rather than closed ends its run too, at once: shown again right
    // after, it takes its next run.
    if (dialog != nullptr && event->type() == QEvent::Hide && active_ && !inTick_ &&
        dialog == dialog_) {
        // inTick_ is raised while the run ends, so the finished handler and Tick, which both check
        // it, do not start a second ending while Finish rejects the dialog.
        inTick_ = true;
        EndWithDialog();
        inTick_ = false;
        return false;
    }
    // One run at a time: a matching dialog shown while another run is active is ignored, and
    // tolvaDriven keeps a dialog under way from taking a second run.
    if (dialog == nullptr || event->type() != QEvent::Show || active_ ||
        dialog->property("tolvaDriven").toBool()) {
        return false;
    }
    const std::string title = Utf8(dialog->windowTitle());
    // The first pending run with this exact title is taken, so several runs for one title serve
    // its successive showings in the given order.
    for (auto it = runs_.begin(); it != runs_.end(); ++it) {
        if (it->first != title) {
            continue;
        }
        dialog->setProperty("tolvaDriven", true);
        dialog_ = dialog;
        title_ = title;
        active_ = true;
        // The run ends with its dialog, whether its steps closed it or it closed itself.
        connect(dialog, &QDialog::finished, this, [this] {
            if (active_ && !inTick_) {
                inTick_ = true;
                EndWithDialog();
                inTick_ = false;
            }
        });
        // The steps are moved out and the run erased, so runs_ holds only runs not yet started,
        // which Failed relies on.
        steps_ = std::move(it->second);
        runs_.erase(it);
        next_ = 0;
        started_ = false;
        print_("Driving \"" + title + "\":");
        // The first Tick comes one interval later, giving the dialog time to lay itself out.
        timer_->start();
        break;
    }
    return false;
}

void DialogDriver::Tick() {
    // Guards against re-entry: a handler or print that spins a nested event loop can let the timer
    // fire again before this tick returns.
    if (inTick_) {
        return;
    }
    inTick_ = true;
    QDialog* dialog = dialog_.data();
    if (!active_) {
        timer_->stop();
    } else if (dialog == nullptr || !dialog->isVisible()) {
        EndWithDialog();
    } else if (next_ == steps_.size()) {
        Finish(false, {});
    } else {
        while (next_ < steps_.size()) {
            const DriveStep& step = steps_[next_];
            // started_ marks a step printed and its clock started, so a step retried over many
            // ticks prints once and times out from its first attempt.
            if (!started_) {
                print_("  > " + step.line);
                started_ = true;
                stepClock_.start();
            }
            why_.clear();
            const Outcome outcome = Run(step);
            // PAUSE is exempt, so a pause longer than stepTimeoutMs_ still completes; with the
            // default 30000 ms, a WAIT_ROW still waiting on a tick about 30050 ms after it started
            // fails, with its why_ appended.
            if (outcome == Outcome::Wait && step.verb != "PAUSE" &&
                stepClock_.elapsed() > stepTimeoutMs_) {
                Finish(true, "\"" + step.line + "\" did not come true in time" +
                                 (why_.empty() ? std::string() : " (" + why_ + ")"));
                break;
            }
            if (outcome == Outcome::Wait) {
                break;
            }
            if (outcome == Outcome::Fail) {
                Finish(true, "\"" + step.line + "\": " + why_);
                break;
            }
            ++next_;
            started_ = false;
            // After an action the loop stops so its posted events run before the next step looks
            // at the dialog; steps that are done and are not actions chain within the same tick.
            if (IsAction(step.verb)) {
                break;
            }
        }
    }
    inTick_ = false;
}

void DialogDriver::EndWithDialog() {
    // A trailing WAIT_CLOSED is met by the dialog closing, so a run ending in it succeeds.
    if (next_ + 1 == steps_.size() && steps_[next_].verb == "WAIT_CLOSED") {
        ++next_;
    }
    if (next_ < steps_.size()) {
        // Any other unfinished step means the dialog closed too early, which fails the run.
        Finish(true, "the dialog closed before \"" + steps_[next_].line + "\"");
    } else {
        print_("Dialog \"" + title_ + "\" closed by its own steps.");
        Finish(false, {});
    }
}

void DialogDriver::Finish(bool failed, const std::string& why) {
    timer_->stop();
    // active_ is cleared before the dialog is rejected below, so the finished and Hide handlers
    // find no run and do not call back in.
    active_ = false;
    if (failed) {
        failed_ = true;
        print_("  step failed: " + why);
    }
    // Whatever the steps left open over the driven dialog goes, the dialog last, so that the
    // script goes on.
    QDialog* dialog = dialog_.data();
    if (dialog != nullptr && dialog->isVisible()) {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
        // At most eight modal dialogs stacked over the driven one are rejected, topmost first; the
        // loop stops at the driven dialog or at a modal widget that is not a QDialog.
        for (int i = 0; i < 8; ++i) {
            auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (modal == nullptr || modal == dialog) {
                break;
            }
            modal->reject();
        }
        dialog->reject();
        // isVisible is read after reject, so a dialog that stays open is reported as such.
        print_("Dialog \"" + Utf8(dialog->windowTitle()) +
               (dialog->isVisible() ? "\" did not close." : "\" closed."));
    }
    // A dialog shown again later takes the next run of its title.
    if (dialog != nullptr) {
        dialog->setProperty("tolvaDriven", false);
    }
    dialog_ = nullptr;
    steps_.clear();
    next_ = 0;
    // Reset so a context menu asked for but never shown does not keep the next run from asking
    // again.
    menuAsked_ = false;
}

QWidget* DialogDriver::Front() const {
    QWidget* modal = QApplication::activeModalWidget();
    // A modal widget that is the driven dialog itself, or hidden, falls back to the driven dialog;
    // the modal widget returned need not be a QDialog.
    if (modal != nullptr && modal != dialog_ && modal->isVisible()) {
        return modal;
    }
    return dialog_;
}

QAbstractItemView* DialogDriver::ViewOf(QWidget* window) const {
    if (window == nullptr) {
        return nullptr;
    }
    // The first visible item view with a model whose window is this one, not a nested window, is
    // used; findChildren order decides among several.
    for (auto* view : window->findChildren<QAbstractItemView*>()) {
        if (view->isVisible() && view->model() != nullptr && view->window() == window) {
            return view;
        }
    }
    return nullptr;
}

int DialogDriver::RowOf(QAbstractItemView* view, const std::string& name) const {
    if (view == nullptr) {
        return -1;
    }
    const QAbstractItemModel* model = view->model();
    const QModelIndex root = view->rootIndex();
    const auto* list = qobject_cast<const QListView*>(view);
    // A list view is searched in the column it displays; other views in column 0.
    const int column = list != nullptr ? list->modelColumn() : 0;
    // Only rows directly under the view's root index are searched, by exact display text; the
    // first match wins, and -1 means none.
    for (int row = 0; row < model->rowCount(root); ++row) {
        const QModelIndex index = model->index(row, column, root);
        if (Utf8(index.data(Qt::DisplayRole).toString()) == name) {
            return row;
        }
    }
    return -1;
}

// Linear search of a static table, so the returned pointer stays valid for the program's life.
const DialogDriver::VerbHandler* DialogDriver::HandlerOf(const std::string& verb) {
    // Actions are followed by a turn of the event loop before the next step.
    static constexpr VerbHandler kHandlers[] = {
        {"WAIT_ROW", &DialogDriver::WaitRow, false},
        {"WAIT_GONE", &DialogDriver::WaitGone, false},
        {"WAIT_TEXT", &DialogDriver::WaitText, false},
        {"WAIT_FILE", &DialogDriver::WaitFile, false},
        {"SELECT", &DialogDriver::Select, false},
        {"DOUBLECLICK", &DialogDriver::DoubleClick, true},
        {"CLICK", &DialogDriver::Click, true},
        {"MENU", &DialogDriver::Menu, true},
        {"KEY", &DialogDriver::Key, true},
        {"TYPE", &DialogDriver::Type, false},
        {"OK", &DialogDriver::Accept, true},
        {"CANCEL", &DialogDriver::Cancel, true},
        {"SHOT", &DialogDriver::Shot, false},
        {"PAUSE", &DialogDriver::Pause, false},
        {"WAIT_CLOSED", &DialogDriver::WaitClosed, false},
        {"CLOSE", &DialogDriver::CloseDriven, true},
    };
    // Checks only that both tables have the same length; names are matched at run time, here.
    static_assert(std::size(kHandlers) == std::size(kDriveVerbs), "a handler for every verb");
    for (const VerbHandler& handler : kHandlers) {
        if (verb == handler.verb) {
            return &handler;
        }
    }
    return nullptr;
}

bool DialogDriver::IsAction(const std::string& verb) {
    const VerbHandler* handler = HandlerOf(verb);
    return handler != nullptr && handler->action;
}

DialogDriver::Outcome DialogDriver::Run(const DriveStep& step) {
    QWidget* front = Front();
    // Front returns the driven dialog when nothing is over it, so null means that dialog is gone;
    // the step waits and Tick ends the run on its next check.
    if (front == nullptr) {
        return Outcome::Wait;
    }
    // arg is empty for verbs with no words; view is null when the front window has no list, and
    // each handler that uses it checks it or waits first through IndexOf.
    const Scene scene{step, step.words.empty() ? std::string() : step.words[0], front,
                      ViewOf(front)};
    const VerbHandler* handler = HandlerOf(step.verb);
    if (handler == nullptr) {
        why_ = "unknown step";
        return Outcome::Fail;
    }
    return (this->*handler->run)(scene);
}

QModelIndex DialogDriver::IndexOf(QAbstractItemView* view, const std::string& name) const {
    const int row = RowOf(view, name);
    // The index is built in column 0 whatever column RowOf matched in, so selection and tips come
    // from the row's first column.
    return row < 0 ? QModelIndex() : view->model()->index(row, 0, view->rootIndex());
}

DialogDriver::Outcome DialogDriver::WaitRow(const Scene& scene) {
    const QModelIndex index = IndexOf(scene.view, scene.arg);
    if (!index.isValid()) {
        why_ = "no row " + scene.arg;
        return Outcome::Wait;
    }
    // The tooltip carries the row's state; with a second word the step waits until the tip
    // contains that text, and why_ reports the tip's last line.
    const QString tip = index.data(Qt::ToolTipRole).toString();
    const std::vector<std::string>& words = scene.step.words;
    if (words.size() == 2 && !tip.contains(QString::fromStdString(words[1]))) {
        why_ = "its tip reads " + Utf8(tip.split(QLatin1Char('\n')).last().trimmed());
        return Outcome::Wait;
    }
    // When the wait is met, a multi-line tip has its last line printed as the row's state.
    if (tip.contains(QLatin1Char('\n'))) {
        print_("    " + scene.arg + ": " + Utf8(tip.split(QLatin1Char('\n')).last().trimmed()));
    }
    return Outcome::Done;
}

DialogDriver::Outcome DialogDriver::WaitGone(const Scene& scene) {
    // Done as soon as no row with that exact text remains; a missing list counts as gone.
    return IndexOf(scene.view, scene.arg).isValid() ? Outcome::Wait : Outcome::Done;
}

DialogDriver::Outcome DialogDriver::WaitText(const Scene& scene) {
    // Searches labels in the front window and all its descendants; a substring match on any
    // visible label is enough.
    for (const QLabel* label : scene.front->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().contains(QString::fromStdString(scene.arg))) {
            return Outcome::Done;
        }
    }
    return Outcome::Wait;
}

DialogDriver::Outcome DialogDriver::WaitFile(const Scene& scene) {
    std::error_code ec;
    // The error_code overload does not throw: a missing path waits just like an empty file.
    const auto size = std::filesystem::file_size(scene.arg, ec);
    if (ec || size == 0) {
        return Outcome::Wait;
    }
    print_("    " + scene.arg + ": " + std::to_string(size) + " bytes");
    return Outcome::Done;
}

DialogDriver::Outcome DialogDriver::Select(const Scene& scene) {
    std::vector<QModelIndex> rows;
    // Every named row must exist before the selection is touched, so a partial set is never
    // selected.
    for (const std::string& name : scene.step.words) {
        const QModelIndex index = IndexOf(scene.view, name);
        if (!index.isValid()) {
            why_ = "no row " + name;
            return Outcome::Wait;
        }
        rows.push_back(index);
    }
    QItemSelectionModel* selection = scene.view->selectionModel();
    selection->clearSelection();
    // The current index moves to the first name without selecting it; each row is then added
    // whole.
    selection->setCurrentIndex(rows.front(), QItemSelectionModel::NoUpdate);
    for (const QModelIndex& index : rows) {
        selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    return Outcome::Done;
}

DialogDriver::Outcome DialogDriver::DoubleClick(const Scene& scene) {
    const QModelIndex index = IndexOf(scene.view, scene.arg);
    if (!index.isValid()) {
        why_ = "no row " + scene.arg;
        return Outcome::Wait;
    }
    // Scrolled first so the row's visual rect lies inside the viewport.
    scene.view->scrollTo(index);
    QWidget* viewport = scene.view->viewport();
    const QPointF at = scene.view->visualRect(index).center();
    const QPointF global = viewport->mapToGlobal(at);
    // Press, release, double-click, release, with the left button held except on releases, as a
    // real double click arrives; posted so what it opens runs outside this tick.
    QTimer::singleShot(0, viewport, [viewport, at, global] {
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held =
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, at, global, Qt::LeftButton, held, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        }
    });
    return Outcome::Done;
}

DialogDriver::Outcome DialogDriver::Click(const Scene& scene) {
    for (QAbstractButton* button : scene.front->findChildren<QAbstractButton*>()) {
        // Only visible, enabled buttons whose window is the front window count; the text match
        // ignores '&' and a trailing bracketed accelerator, while tip and object name must match
        // exactly.
        if (button->isVisible() && button->isEnabled() && button->window() == scene.front &&
            (LabelMatches(button->text(), scene.arg) || Utf8(button->toolTip()) == scene.arg ||
             Utf8(button->objectName()) == scene.arg)) {
            QTimer::singleShot(0, button, [button] { button->click(); });
            return Outcome::Done;
        }
    }
    // A missing or disabled button makes the step wait, so it can wait for a button to become
    // enabled.
    why_ = "no button " + scene.arg;
    return Outcome::Wait;
}

DialogDriver::Outcome DialogDriver::Menu(const Scene& scene) {
    // A MENU step takes at least two ticks: the first asks for the context menu and waits, a later
    // one finds the popup and picks the item.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) {
        return AskForMenu(scene.view);
    }
    menuAsked_ = false;
    return ChooseMenuItem(menu, scene.arg);
}

DialogDriver::Outcome DialogDriver::AskForMenu(QAbstractItemView* view) {
    if (view == nullptr) {
        why_ = "no list";
        return Outcome::Wait;
    }
    // The request is sent once per menu step; later ticks only wait for the popup, and the step
    // times out if it never shows.
    if (!menuAsked_) {
        // Where the user would right-click: on the current row, else in the list.
        const QModelIndex current = view->currentIndex();
        QWidget* viewport = view->viewport();
        const QPoint at =
            current.isValid() ? view->visualRect(current).center() : viewport->rect().center();
        QTimer::singleShot(0, viewport, [viewport, at] {
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
            QApplication::sendEvent(viewport, &event);
        });
        menuAsked_ = true;
    }
    why_ = "no context menu";
    return Outcome::Wait;
}

DialogDriver::Outcome DialogDriver::ChooseMenuItem(QMenu* menu, const std::string& item) {
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator() && LabelMatches(action->text(), item)) {
            // A disabled item fails the run at once rather than waiting, and the menu is closed.
            if (!action->isEnabled()) {
                why_ = "the item is disabled";
                menu->close();
                return Outcome::Fail;
            }
            // Chosen as with the keyboard: the menu closes, then the item runs.
            menu->setActiveAction(action);
            PostKey(menu, Qt::Key_Return);
            return Outcome::Done;
        }
    }
    // A menu without the item also fails at once and is closed.
    why_ = "the menu has no item " + item;
    menu->close();
    return Outcome::Fail;
}

DialogDriver::Outcome DialogDriver::Key(const Scene& scene) {
    // Keys go to the list when the front window has one, else to the front window.
    QWidget* target = scene.view != nullptr ? static_cast<QWidget*>(scene.view) : scene.front;
    PostKey(target, *KeyOf(scene.arg));
    return Outcome::Done;
}

QDialog* DialogDriver::DialogInFront(QWidget* front) {
    auto* dialog = qobject_cast<QDialog*>(front);
    if (dialog == nullptr || dialog == dialog_) {
        why_ = "no dialog in front";
        return nullptr;
    }
    return dialog;
}

DialogDriver::Outcome DialogDriver::Type(const Scene& scene) {
    // Waits until a dialog other than the driven one is in front.
    QDialog* dialog = DialogInFront(scene.front);
    if (dialog == nullptr) {
        return Outcome::Wait;
    }
    QLineEdit* edit = TextFieldOf(dialog);
    if (edit == nullptr) {
        why_ = "no text field";
        return Outcome::Wait;
    }
    // setText replaces the text in one go, without key events.
    edit->setText(QString::fromStdString(scene.arg));
    return Outcome::Done;
}

QLineEdit* DialogDriver::TextFieldOf(QDialog* dialog) {
    // The field the dialog gave the focus to; in a file dialog, its file name.
    if (auto* focused = qobject_cast<QLineEdit*>(dialog->focusWidget())) {
        return focused;
    }
    if (auto* fileName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        return fileName;
    }
    // Last resort: the first visible, enabled line edit in findChildren order.
    for (QLineEdit* candidate : dialog->findChildren<QLineEdit*>()) {
        if (candidate->isVisible() && candidate->isEnabled()) {
            return candidate;
        }
    }
    return nullptr;
}

DialogDriver::Outcome DialogDriver::Accept(const Scene& scene) {
    QDialog* dialog = DialogInFront(scene.front);
    if (dialog == nullptr) {
        return Outcome::Wait;
    }
    // accept and reject run from the event loop after this tick, so a dialog that starts work as
    // it closes does not block the driver.
    QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
    return Outcome::Done;
}

DialogDriver::Outcome DialogDriver::Cancel(const Scene& scene) {
    QDialog* dialog = DialogInFront(scene.front);
    if (dialog == nullptr) {
        return Outcome::Wait;
    }
    QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
    return Outcome::Done;
}

DialogDriver::Outcome DialogDriver::Shot(const Scene& scene) {
    // The picture is of the front window, a modal dialog when one is open over the driven one; a
    // failed write fails the run.
    const bool saved = scene.front->grab().save(QString::fromStdString(scene.arg), "PNG");
    print_(saved ? "    picture saved to " + scene.arg : "    cannot write " + scene.arg);
    return saved ? Outcome::Done : Outcome::Fail;
}

DialogDriver::Outcome DialogDriver::Pause(const Scene& scene) {
    // Measured from the step's first attempt, when Tick started stepClock_; PAUSE 0 is done on its
    // first try.
    return stepClock_.elapsed() >= std::stoll(scene.arg) ? Outcome::Done : Outcome::Wait;
}

DialogDriver::Outcome DialogDriver::WaitClosed(const Scene& /*scene*/) {
    // Never done by itself: it ends through EndWithDialog when the dialog closes, failing the run
    // there unless it is the last step, and otherwise times out like any wait.
    why_ = "the dialog is still open";
    return Outcome::Wait;
}

DialogDriver::Outcome DialogDriver::CloseDriven(const Scene& /*scene*/) {
    // A QPointer copy is captured, so the posted reject does nothing if the dialog is gone by
    // then; the driver, not the dialog, is the timer's context.
    QPointer<QDialog> driven = dialog_;
    QTimer::singleShot(0, this, [driven] {
        if (QDialog* dialog = driven.data()) {
            dialog->reject();
        }
    });
    return Outcome::Done;
}

}  // namespace tolva::host
