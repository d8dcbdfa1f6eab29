/*
 * An event filter that, the first time a watched QDialog is shown, hooks every QWebEngineView
 * inside it. After each successful page load, a view runs a script that finds the page's password
 * field, writes the given name/value pairs into that field's form and submits it. Each view counts
 * its own successful submits and stops at kMaxSubmitsPerDialog. The filter acts only on the
 * objects it has been installed on.
 */
#include "web_form_filler.h"

#include <QDialog>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace tolva::host {

namespace {

// Fills the named fields present on the page and submits the form of its password field.
QString FillScript(const std::vector<std::pair<std::string, std::string>>& fields) {
    // The pairs are encoded as JSON, so names and values reach the script as string literals
    // whatever quotes they contain.
    QJsonArray pairs;
    for (const auto& [name, value] : fields) {
        pairs.append(QJsonArray{QString::fromStdString(name), QString::fromStdString(value)});
    }
    const QString json = QString::fromUtf8(QJsonDocument(pairs).toJson(QJsonDocument::Compact));
    // The script returns false when there is no password field or it is not in a form. Names not
    // found among the form's elements are skipped.
    return QStringLiteral(
               "(function(){var p=document.querySelector('input[type=password]');"
               "if(!p||!p.form)return false;var pairs=%1;"
               "for(var i=0;i<pairs.length;i++){var e=p.form.elements[pairs[i][0]];"
               "if(e)e.value=pairs[i][1];}p.form.submit();return true;})()")
        .arg(json);
}

}  // namespace

WebFormFiller::WebFormFiller(std::vector<std::pair<std::string, std::string>> fields,
                             QObject* parent)
    : QObject(parent), fields_(std::move(fields)) {}

bool WebFormFiller::eventFilter(QObject* watched, QEvent* event) {
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (dialog == nullptr || event->type() != QEvent::Show ||
        dialog->property("tolvaWebFormWatched").toBool()) {
        return false;
    }
    dialog->setProperty("tolvaWebFormWatched", true);
    const QString script = FillScript(fields_);
    for (auto* view : dialog->findChildren<QWebEngineView*>()) {
        // The counter is shared by the load handler and the script's result callback, and it lives
        // as long as either of them.
        auto submits = std::make_shared<int>(0);
        // The guard becomes null if the view is deleted, so a late loadFinished does not touch a
        // destroyed view.
        QPointer<QWebEngineView> guard(view);
        // The dialog is the connection's context, so the handler is disconnected when the dialog
        // is destroyed.
        connect(view, &QWebEngineView::loadFinished, dialog, [guard, script, submits](bool ok) {
            if (!ok || guard.isNull() || *submits >= kMaxSubmitsPerDialog) {
                return;
            }
            // runJavaScript is asynchronous; the count rises only when the callback reports that
            // the form was submitted.
            guard->page()->runJavaScript(script, [submits](const QVariant& submitted) {
                if (submitted.toBool()) {
                    ++*submits;
                }
            });
        });
    }
    // Returning false lets the Show event go on to the dialog as usual.
    return false;
}

}  // namespace tolva::host
