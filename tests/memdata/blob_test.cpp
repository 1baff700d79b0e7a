#include "memdata/blob.h"
#include "memdata/compressed_blob.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "foundation/encoding/encoding.h"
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
  for (int codePage : {kCodePageUtf8, 1252}) {
    SCOPED_TRACE(codePage);
    SetAnsiCodePage(codePage);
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
  SetAnsiCodePage(kCodePageUtf8);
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

namespace vorn {
namespace {

struct CompressedRef {
  explicit CompressedRef(bool compress = true) : blob(new TCompressedBlob(false, false, compress)) {}
  ~CompressedRef() { blob->Release(); }
  TCompressedBlob* operator->() { return blob; }
  TCompressedBlob* blob;
};

std::string Compressible(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "the same words again and again; ";
  s.resize(n);
  return s;
}

TEST(CompressedBlob, HeaderLayoutAndWhenToCompress) {
  {
    CompressedRef b;
    const std::string small = Compressible(50);  // 50 bytes or less: never compressed
    b->SetAsBytes(small);
    EXPECT_FALSE(b->IsCompressed());
    EXPECT_THROW(b->CompressedSize(), Exception);
  }
  {
    CompressedRef b;
    std::string noise(400, '\0');  // does not shrink by more than the header: stays plain
    std::mt19937 rng(5);
    for (char& c : noise) c = static_cast<char>(rng());
    b->SetAsBytes(noise);
    EXPECT_FALSE(b->IsCompressed());
    EXPECT_EQ(b->AsBytes(), noise);
  }
  CompressedRef b;
  const std::string text = Compressible(5000);
  b->SetAsBytes(text);
  ASSERT_TRUE(b->IsCompressed());
  EXPECT_LT(b->CompressedSize(), 500);
  EXPECT_EQ(b->Size(), 5000);
  std::string raw(static_cast<std::size_t>(b->Data().Size()), '\0');
  b->Data().Read(0, 0, raw.data());
  const std::string header("\x39\x8C\x9D\xF1\x58\x55\x49\x38\xA6\x52\x87\xCE\xE0\xC6\xDA\x7E"
                           "\x88\x13\x00\x00", 20);  // marker, then 5000 little-endian
  EXPECT_EQ(raw.substr(0, 20), header);
  EXPECT_EQ(static_cast<unsigned char>(raw[20]) & 0x0F, 8);  // zlib header: deflate
  EXPECT_EQ(b->AsBytes(), text);
  // A partial read or write works on the plain value.
  char part[5];
  EXPECT_EQ(b->Read(100, 5, part), 5);
  EXPECT_EQ(std::string(part, 5), text.substr(100, 5));
  EXPECT_FALSE(b->IsCompressed());
  b->SetCompressed(true);
  EXPECT_TRUE(b->IsCompressed());
  b->Write(5000, 3, "end");
  EXPECT_EQ(b->AsBytes(), text + "end");
}

// Compressed values can arrive from a server: every field of the header is checked.
TEST(CompressedBlob, CorruptHeadersAndDataAreClearErrors) {
  CompressedRef good;
  const std::string text = Compressible(3000);
  good->SetAsBytes(text);
  ASSERT_TRUE(good->IsCompressed());
  std::string raw(static_cast<std::size_t>(good->Data().Size()), '\0');
  good->Data().Read(0, 0, raw.data());

  auto sizeField = [](std::string bytes, std::uint32_t size) {
    for (int i = 0; i < 4; ++i) bytes[16 + static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i));
    return bytes;
  };
  std::string flipped = raw;
  flipped[30] = static_cast<char>(flipped[30] ^ 0x5A);
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"size larger than the stream yields", sizeField(raw, 3001), "Invalid uncompressed blob size"},
      {"size smaller than the stream yields", sizeField(raw, 2999), "Invalid uncompressed blob size"},
      {"negative size", sizeField(raw, 0xFFFFFFF0u), "Invalid uncompressed blob size"},
      {"zero size", sizeField(raw, 0), "Invalid uncompressed blob size"},
      {"huge size from a short stream", sizeField(raw, 0x7FFFFFFF), "Invalid uncompressed blob size"},
      {"damaged stream", flipped, "Invalid compressed blob data"},
      {"truncated stream", raw.substr(0, raw.size() / 2), "Invalid compressed blob data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompressedRef b(false);
    b->Data().Write(0, static_cast<std::int64_t>(c.bytes.size()), c.bytes.data());
    ASSERT_TRUE(b->IsCompressed());
    try {
      (void)b->AsBytes();
      FAIL() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Marker alone or a different marker: not compressed data, read as plain bytes.
  CompressedRef plain(false);
  const std::string header = raw.substr(0, 20);
  plain->Data().Write(0, 20, header.data());
  EXPECT_FALSE(plain->IsCompressed());
  EXPECT_EQ(plain->AsBytes(), header);
}

}  // namespace
}  // namespace vorn
