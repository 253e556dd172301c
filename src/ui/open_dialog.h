// The main window's open-file dialog `od`.
//
// What the program relies on: it is modal; it opens on the name last
// confirmed in it during this program run (empty at first) and on the filter
// last confirmed (the first at first); confirming gives the full path of the
// name, as typed when it has no extension; cancelling changes nothing; the
// file and its folder need not exist.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace quorvane::ui {

struct FileFilter {
  QString name;     // what the filter list shows
  QString pattern;  // matched without regard to letter case
};

class OpenDialog {
 public:
  QString Title;
  std::vector<FileFilter> Filters;
  int FilterIndex = 1;  // 1-based, the filter selected when last confirmed
  QString FileName;     // the name last confirmed; "" until then

  // Shows the dialog; true when a name was confirmed.
  bool Execute(QWidget* parent);

  // Stands in for the user (tests): gets the dialog as it opens, returns the
  // confirmed name or nothing for a cancel.
  std::function<std::optional<QString>(const OpenDialog&)> chooser;
};

}  // namespace quorvane::ui
