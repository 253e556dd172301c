// The viewer's grid over the import table: a data source that links a table
// component to a view, a one-column model that reads rows on demand, and the
// grid that shows them.
//
// The grid has no current row of its own: its highlighted row IS the table's
// current record. A press on a row, a navigation key, the wheel or the scroll
// bar move the table; the table's every move (by the grid, the import run or
// anything else) moves the highlight. Only the rows on screen are read, so a
// table of a million rows opens at once.
#pragma once

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QObject>
#include <QTableView>
#include <functional>

#include "engine/table.h"
#include "ui/frame_pacer.h"

namespace quorvane::ui {

// TDataSource's part here: a link to a data set that can be switched off.
// While disabled, the grid is detached: it shows no records and does not
// follow the table.
class DataSource : public QObject {
  Q_OBJECT
 public:
  explicit DataSource(QObject* parent = nullptr);
  ~DataSource() override;

  engine::Table* dataSet() const { return dataSet_; }
  void setDataSet(engine::Table* table);
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);
  // Attached: enabled, with a data set.
  bool attached() const { return enabled_ && dataSet_ != nullptr; }

 signals:
  // The data set was opened, closed, rebound, posted to, or the link switched
  // on or off: everything shown must be read again.
  void dataChanged();
  // The current record moved.
  void recordMoved();

 private:
  void listen();
  engine::Table* dataSet_ = nullptr;
  bool enabled_ = true;
  int listenerId_ = 0;
};

// One column over one field of the data source's table.
class ImportModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit ImportModel(DataSource* source, QObject* parent = nullptr);

  void setFieldName(const QString& name);
  const QString& fieldName() const { return fieldName_; }
  void setTitle(const QString& title);
  const QString& title() const { return title_; }

  // The row of the table's current record; -1 when there is none to show.
  int currentRow() const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  void reload();
  DataSource* source_;
  QString fieldName_;
  QString title_;
  int rows_ = 0;
  int fieldIndex_ = -1;
};

class ImportGrid : public QTableView {
  Q_OBJECT
 public:
  ImportGrid(QWidget* parent, DataSource* source);
  ImportModel* importModel() const { return model_; }
  DataSource* dataSource() const { return source_; }

  // The row highlighted as the table's current record (-1: none), once the
  // grid has caught up with the table's latest move.
  int highlightedRow();

  // A whole page of rows as the viewport shows them.
  int visibleRowCount() const;
  int topVisibleRow() const;

  // DBGCellClick: the left button released over a data cell.
  std::function<void()> onCellClick;
  // DBGKeyUp: any key released while the grid has the focus.
  std::function<void()> onKeyUp;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void followTable();
  void catchUp();
  void highlightCurrentRecord();
  void moveTableTo(int row);
  void moveTableBy(int rows);
  void scrollBarAction(int action);
  ImportModel* model_;
  DataSource* source_;
  FramePacer pacer_;
  bool followPending_ = false;
};

}  // namespace quorvane::ui
