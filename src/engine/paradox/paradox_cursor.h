// The Cursor of a Paradox table family (read-only for now).
#pragma once

#include <memory>
#include <string>

#include "engine/cursor.h"
#include "engine/paradox/chain_order.h"
#include "engine/paradox/family.h"
#include "engine/paradox/index_order.h"

namespace quorvane::engine::paradox {

class ParadoxCursor : public Cursor {
 public:
  ParadoxCursor(std::unique_ptr<Family> family, const std::string& indexName);

  const TableInfo& info() const override { return family_->info(); }
  int64_t recordCount() override { return rows_->size(); }
  void selectIndex(const std::string& name) override;
  const std::string& selectedIndex() const override { return indexName_; }
  bool first() override;
  bool next() override;
  bool prior() override;
  bool seek(int64_t position) override;
  int64_t position() override { return order_->size() == 0 ? -1 : position_; }
  Value read(int field) override;
  bool findKey(const Key& key) override;

  Family& family() { return *family_; }

 private:
  std::string_view currentRecord();

  std::unique_ptr<Family> family_;
  std::unique_ptr<ChainOrder> rows_;
  std::unique_ptr<PrimaryKeyLocator> locator_;
  std::unique_ptr<IndexOrder> order_;
  std::string indexName_;
  bool primarySelected_ = true;
  int64_t position_ = 0;
  int64_t recordPosition_ = -1;  // the position `record_` holds
  std::string record_;
};

}  // namespace quorvane::engine::paradox
