#include "memdata/blob.h"

#include <gtest/gtest.h>

#include <string>

#include "memdata/data_types.h"

namespace vorn {
namespace {

// Blobs are reference counted; this holder releases its reference.
struct BlobRef {
  explicit BlobRef(bool unicode = false, bool rollback = false) : blob(new TBlob(unicode, rollback)) {}
  ~BlobRef() { blob->Release(); }
  TBlob* operator->() { return blob; }
  TBlob* blob;
};

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

TEST(Blob, WritesAcrossPieceBoundariesAndPartialReads) {
  BlobRef b;
  EXPECT_TRUE(b->IsNull());
  const std::string data = Pattern(TKxBlobData::kDefaultPieceSize + 5000);
  for (std::size_t at = 0; at < data.size(); at += 1000) {  // appending writes
    const std::size_t n = std::min<std::size_t>(1000, data.size() - at);
    b->Write(static_cast<std::int64_t>(at), static_cast<std::int64_t>(n), data.data() + at);
  }
  EXPECT_FALSE(b->IsNull());
  EXPECT_EQ(b->Size(), static_cast<std::int64_t>(data.size()));
  EXPECT_GE(b->Data().PieceCount(), 2);
  EXPECT_EQ(b->AsBytes(), data);
  std::string part(300, '\0');
  const std::int64_t from = TKxBlobData::kDefaultPieceSize - 100;
  EXPECT_EQ(b->Read(from, 300, part.data()), 300);
  EXPECT_EQ(part, data.substr(static_cast<std::size_t>(from), 300));
  EXPECT_EQ(b->Read(b->Size(), 10, part.data()), 0);
  // Overwrite across the boundary, then a write past the end lands at the end.
  const std::string patch(400, 'Z');
  b->Write(from, 400, patch.data());
  b->Write(b->Size() + 1000, 3, "end");
  std::string expected = data;
  expected.replace(static_cast<std::size_t>(from), 400, patch);
  expected += "end";
  EXPECT_EQ(b->AsBytes(), expected);
  b->Compact(4096);
  EXPECT_EQ(b->AsBytes(), expected);
  b->SetSize(10);
  EXPECT_EQ(b->AsBytes(), expected.substr(0, 10));
  b->SetSize(12);
  EXPECT_EQ(b->AsBytes(), expected.substr(0, 10) + std::string(2, '\0'));
  b->Clear();
  EXPECT_TRUE(b->IsNull());
}

TEST(Blob, RollbackCopyCommitAndCancel) {
  BlobRef b(false, true);
  b->SetAsBytes("first");
  b->Commit();
  b->SetAsBytes("second value");
  b->SetUseRollback(true);
  EXPECT_EQ(b->AsBytes(), "first");
  b->SetUseRollback(false);
  EXPECT_EQ(b->AsBytes(), "second value");
  b->Cancel();
  EXPECT_EQ(b->AsBytes(), "first");
  b->SetAsBytes("third");
  b->Commit();
  EXPECT_FALSE(b->HasRollback());
  EXPECT_EQ(b->AsBytes(), "third");

  BlobRef plain;
  try {
    plain->SetUseRollback(true);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Blob must be in cached mode");
  }
}

TEST(Blob, TextConversionsAndLineBreaks) {
  for (std::uint32_t codePage : {kCodePageUtf8, 1252u}) {
    SCOPED_TRACE(codePage);
    SetStoreAnsiCodePage(codePage);
    const std::string ansi = codePage == kCodePageUtf8 ? "caf\xC3\xA9 \xE2\x82\xAC" : "caf\xE9 \x80";
    BlobRef b;
    b->SetAsString(ansi);
    EXPECT_EQ(b->AsWideString(), u"caf\u00e9 \u20ac");
    b->SetIsUnicode(true);
    EXPECT_EQ(b->Size(), 12);  // six UTF-16 units
    EXPECT_EQ(b->AsString(), ansi);
    b->SetIsUnicode(false);
    EXPECT_EQ(b->AsBytes(), ansi);
  }
  SetStoreAnsiCodePage(kCodePageUtf8);
  EXPECT_EQ(TBlob::AddCR("a\nb\r\nc\n"), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(TBlob::RemoveCR("a\r\nb\rc\r\n"), "a\nb\rc\n");
  EXPECT_EQ(TBlob::AddCR(std::u16string_view(u"\nx")), u"\r\nx");
  EXPECT_EQ(TBlob::RemoveCR(std::u16string_view(u"x\r\n")), u"x\n");
}

TEST(SharedObject, ReferenceCounting) {
  auto* blob = new TBlob();
  blob->AddRef();
  EXPECT_EQ(blob->RefCount(), 2);
  EXPECT_EQ(TSharedObject::FromHandle(blob->Handle()), blob);
  blob->Release();
  blob->Release();  // destroyed; LeakSanitizer would report it otherwise
  EXPECT_THROW(TSharedObject::FromHandle(nullptr), Exception);
}

}  // namespace
}  // namespace vorn
