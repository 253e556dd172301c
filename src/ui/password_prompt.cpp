/*
 * Builds a callback that asks for a table's password in a modal dialog and returns nothing when
 * the user cancels or the program is to end.
 */
#include "ui/password_prompt.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>

#include "ui/messages.h"

namespace quorvane::ui {

engine::PasswordCallback passwordPrompt(QWidget* parent) {
  // If the parent is destroyed before the callback runs, the QPointer is null and the dialog opens
  // without a parent.
  QPointer<QWidget> owner(parent);
  return [owner](const std::string& table, int attempt) -> std::optional<std::string> {
    if (terminating()) return std::nullopt;
    QInputDialog dialog(owner.data());
    dialog.setWindowTitle(kApplicationTitle);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Password);
    QString prompt = QString::fromStdString(table) + ": tabela este protejata cu parola.";
    if (attempt > 1) prompt += "\nParola nu este corecta.";
    dialog.setLabelText(prompt + "\nParola:");
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    std::string password = dialog.textValue().toStdString();
    dialog.setTextValue(QString());
    return password;
  };
}

}  // namespace quorvane::ui
