/*
 * Collects the user's choice in locals and writes the name and filter back only after a
 * confirmation, so a cancel leaves the object as it was.
 */
#include "ui/open_dialog.h"

#include <QFileDialog>

namespace quorvane::ui {

bool OpenDialog::Execute(QWidget* parent) {
  std::optional<QString> confirmed;
  int filterIndex = FilterIndex;
  if (chooser) {
    confirmed = chooser(*this);
  } else {
    QFileDialog dialog(parent, Title);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile lets a name be confirmed that does not exist.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setSizeGripEnabled(true);
    QStringList names;
    for (const FileFilter& filter : Filters) names << filter.name + " (" + filter.pattern + ")";
    dialog.setNameFilters(names);
    if (FilterIndex >= 1 && FilterIndex <= names.size()) dialog.selectNameFilter(names[FilterIndex - 1]);
    if (!FileName.isEmpty()) dialog.selectFile(FileName);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      confirmed = dialog.selectedFiles().first();
      // The second of two filters gives 1 + 1 = 2; one not found gives -1 + 1 = 0, and the test
      // below then keeps the old FilterIndex.
      filterIndex = static_cast<int>(names.indexOf(dialog.selectedNameFilter())) + 1;
    }
  }
  if (!confirmed) return false;
  FileName = *confirmed;
  if (filterIndex >= 1) FilterIndex = filterIndex;
  return true;
}

}  // namespace quorvane::ui
