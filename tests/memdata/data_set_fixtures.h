#pragma once
// Small stores for the data set tests.

#include <memory>
#include <string>

#include "memdata/mem_data.h"

namespace vorn {

// A store opened and filled outside any data set: Id (int), Name (varchar
// 20), rows (i, "n<i>") for i = 1..rows.
inline std::unique_ptr<TMemData> FilledStore(int rows, const std::string& prefix = "n") {
  auto store = std::make_unique<TMemData>();
  store->AutoInitFields = false;
  TFieldDesc& id = store->AddField("Id", dtInt32);
  TFieldDesc& name = store->AddField("Name", dtString, 20);
  store->Open();
  TRecordBuffer record = store->AllocRecordBuffer();
  for (int i = 1; i <= rows; ++i) {
    store->InitRecordBuffer(record);
    store->SetInteger(id, record, i);
    store->SetString(name, record, prefix + std::to_string(i));
    store->AppendRecord(record);
  }
  store->FreeRecordBuffer(record);
  return store;
}

}  // namespace vorn
