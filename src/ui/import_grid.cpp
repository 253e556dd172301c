#include "ui/import_grid.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/messages.h"

namespace quorvane::ui {

// ---- DataSource ----

DataSource::DataSource(QObject* parent) : QObject(parent) {}

DataSource::~DataSource() {
  if (dataSet_ && listenerId_) dataSet_->removeListener(listenerId_);
}

void DataSource::listen() {
  listenerId_ = dataSet_->addListener([this](engine::Table::Event event) {
    if (!enabled_) return;  // a detached grid costs nothing while the table moves
    if (event == engine::Table::Event::Moved)
      emit recordMoved();
    else
      emit dataChanged();
  });
}

void DataSource::setDataSet(engine::Table* table) {
  if (table == dataSet_) return;
  if (dataSet_ && listenerId_) dataSet_->removeListener(listenerId_);
  listenerId_ = 0;
  dataSet_ = table;
  if (dataSet_) listen();
  emit dataChanged();
}

void DataSource::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  emit dataChanged();
}

// ---- ImportModel ----

ImportModel::ImportModel(DataSource* source, QObject* parent) : QAbstractTableModel(parent), source_(source) {
  connect(source_, &DataSource::dataChanged, this, &ImportModel::reload);
  reload();
}

void ImportModel::setFieldName(const QString& name) {
  fieldName_ = name;
  reload();
}

void ImportModel::setTitle(const QString& title) {
  title_ = title;
  emit headerDataChanged(Qt::Horizontal, 0, 0);
}

void ImportModel::reload() {
  beginResetModel();
  rows_ = 0;
  fieldIndex_ = -1;
  engine::Table* table = source_->dataSet();
  if (source_->attached() && table->active()) {
    try {
      rows_ = std::max<int32_t>(0, table->recordCount());
      if (auto index = table->findField(fieldName_.toStdString())) fieldIndex_ = *index;
    } catch (const std::exception&) {
      rows_ = 0;
    }
  }
  endResetModel();
}

int ImportModel::currentRow() const {
  engine::Table* table = source_->dataSet();
  if (!source_->attached() || !table->active() || rows_ == 0) return -1;
  try {
    const int64_t row = table->recNo();
    return row < 0 || row >= rows_ ? -1 : static_cast<int>(row);
  } catch (const std::exception&) {
    return -1;
  }
}

int ImportModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
int ImportModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant ImportModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || fieldIndex_ < 0) return {};
  try {
    const engine::Value value = source_->dataSet()->valueAt(index.row(), fieldIndex_);
    return QString::fromStdString(value.toText());
  } catch (const std::exception&) {
    return {};  // a row that cannot be read paints empty
  }
}

QVariant ImportModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole) return title_;
  return {};
}

// ---- ImportGrid ----

namespace {
constexpr int kRowHeight = 17;
constexpr int kTitleHeight = 19;
constexpr int kColumnWidth = 143;

// The column title: centred, bold, white on the panel blue.
class TitleHeader : public QHeaderView {
 public:
  explicit TitleHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setFont(layoutFont("Tahoma", 11, true));
    setSectionsClickable(false);
    setHighlightSections(false);
  }

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
    painter->save();
    painter->fillRect(rect, colors::kPanelBlue);
    drawFrame3D(*painter, rect, colors::kButtonHighlight, colors::kButtonShadow, 1);
    painter->setPen(colors::kWhite);
    painter->setFont(font());
    const QString title = model()->headerData(logicalIndex, Qt::Horizontal, Qt::DisplayRole).toString();
    painter->drawText(rect.adjusted(2, 0, -2, 0), Qt::AlignCenter | Qt::TextSingleLine, title);
    painter->restore();
  }
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter painter(viewport());
      painter.fillRect(viewport()->rect(), colors::kListNavy);
    }
    QHeaderView::paintEvent(event);
  }
};
}  // namespace

ImportGrid::ImportGrid(QWidget* parent, DataSource* source)
    : QTableView(parent), model_(new ImportModel(source, this)), source_(source) {
  setHorizontalHeader(new TitleHeader(this));
  setModel(model_);
  setFrameShape(QFrame::NoFrame);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setTabKeyNavigation(false);
  setCornerButtonEnabled(false);
  setShowGrid(true);
  setWordWrap(false);
  setTextElideMode(Qt::ElideNone);
  setAutoScroll(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setStretchLastSection(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
  horizontalHeader()->setFixedHeight(kTitleHeight);
  horizontalHeader()->setDefaultSectionSize(kColumnWidth);
  setColumnWidth(0, kColumnWidth);
  setFont(layoutFont("Tahoma", 11));

  QPalette pal = palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(group, QPalette::Base, colors::kListNavy);
    pal.setColor(group, QPalette::Window, colors::kListNavy);
    pal.setColor(group, QPalette::Text, colors::kWhite);
    pal.setColor(group, QPalette::Highlight, colors::kHighlight);
    pal.setColor(group, QPalette::HighlightedText, colors::kHighlightText);
  }
  setPalette(pal);
  setStyleSheet(QStringLiteral("QTableView { gridline-color: %1; } QHeaderView { background-color: %2; border: none; }")
                    .arg(colors::kSilver.name(), colors::kListNavy.name()));
  setGridStyle(Qt::SolidLine);

  connect(source_, &DataSource::recordMoved, this, &ImportGrid::followTable);
  connect(model_, &QAbstractItemModel::modelReset, this, [this] {
    setColumnWidth(0, std::max(columnWidth(0), 0));
    followPending_ = false;
    highlightCurrentRecord();
  });
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &ImportGrid::scrollBarAction);
}

int ImportGrid::visibleRowCount() const { return std::max(1, viewport()->height() / kRowHeight); }

int ImportGrid::topVisibleRow() const {
  const int row = rowAt(0);
  return row < 0 ? 0 : row;
}

void ImportGrid::followTable() {
  // A run moves the table tens of thousands of times a second and the screen
  // shows some sixty pictures: the highlight is moved when a picture is due,
  // to the record that is current then. Until then the grid stays as last
  // drawn, so that a click lands on the row the user saw.
  if (pacer_.due()) {
    highlightCurrentRecord();
    return;
  }
  followPending_ = true;
  pacer_.paintLater(this, [this] { catchUp(); });
}

void ImportGrid::catchUp() {
  if (!followPending_) return;
  followPending_ = false;
  highlightCurrentRecord();
}

int ImportGrid::highlightedRow() {
  catchUp();
  const QModelIndexList rows = selectionModel()->selectedRows();
  return rows.size() == 1 ? rows.first().row() : -1;
}

void ImportGrid::highlightCurrentRecord() {
  const int row = model_->currentRow();
  QItemSelectionModel* selection = selectionModel();
  if (row < 0) {
    selection->clear();
    return;
  }
  const QModelIndex index = model_->index(row, 0);
  selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(index, QAbstractItemView::EnsureVisible);
}

void ImportGrid::moveTableTo(int row) {
  engine::Table* table = source_->dataSet();
  if (!source_->attached() || model_->rowCount() == 0) return;
  row = std::clamp(row, 0, model_->rowCount() - 1);
  if (row == model_->currentRow()) return;
  guarded([&] { table->moveTo(row); });
}

void ImportGrid::moveTableBy(int rows) {
  const int current = model_->currentRow();
  if (current < 0) return;
  moveTableTo(current + rows);
}

void ImportGrid::mousePressEvent(QMouseEvent* event) {
  event->accept();
  setFocus(Qt::MouseFocusReason);
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid()) moveTableTo(index.row());  // whichever button
}

void ImportGrid::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void ImportGrid::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  if (indexAt(event->position().toPoint()).isValid() && onCellClick) onCellClick();
}

void ImportGrid::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

bool ImportGrid::focusNextPrevChild(bool) { return false; }  // the grid keeps Tab

void ImportGrid::keyPressEvent(QKeyEvent* event) {
  event->accept();
  const int rows = model_->rowCount();
  const int current = model_->currentRow();
  if (rows == 0 || current < 0) return;
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const int top = topVisibleRow();
  const int bottom = std::min(rows - 1, top + visibleRowCount() - 1);
  switch (event->key()) {
    case Qt::Key_Up:
      ctrl ? moveTableTo(top) : moveTableBy(-1);
      break;
    case Qt::Key_Down:
      ctrl ? moveTableTo(bottom) : moveTableBy(1);
      break;
    case Qt::Key_Left:
    case Qt::Key_Backtab:
      moveTableBy(-1);
      break;
    case Qt::Key_Right:
      moveTableBy(1);
      break;
    case Qt::Key_Tab:
      moveTableBy(event->modifiers() & Qt::ShiftModifier ? -1 : 1);
      break;
    case Qt::Key_PageUp:
      ctrl ? moveTableTo(top) : moveTableBy(-visibleRowCount());
      break;
    case Qt::Key_PageDown:
      ctrl ? moveTableTo(bottom) : moveTableBy(visibleRowCount());
      break;
    case Qt::Key_Home:
      moveTableTo(0);
      break;
    case Qt::Key_End:
      moveTableTo(rows - 1);
      break;
    default:
      break;
  }
}

void ImportGrid::keyReleaseEvent(QKeyEvent* event) {
  event->accept();
  if (event->isAutoRepeat()) return;
  if (onKeyUp) onKeyUp();
}

void ImportGrid::wheelEvent(QWheelEvent* event) {
  event->accept();
  const int steps = event->angleDelta().y() / 120;
  if (steps != 0) moveTableBy(-steps);
}

void ImportGrid::scrollBarAction(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: moveTableBy(1); break;
    case QAbstractSlider::SliderSingleStepSub: moveTableBy(-1); break;
    case QAbstractSlider::SliderPageStepAdd: moveTableBy(visibleRowCount()); break;
    case QAbstractSlider::SliderPageStepSub: moveTableBy(-visibleRowCount()); break;
    case QAbstractSlider::SliderToMinimum: moveTableTo(0); break;
    case QAbstractSlider::SliderToMaximum: moveTableTo(model_->rowCount() - 1); break;
    case QAbstractSlider::SliderMove: moveTableTo(verticalScrollBar()->sliderPosition()); break;
    default: break;
  }
}

}  // namespace quorvane::ui
