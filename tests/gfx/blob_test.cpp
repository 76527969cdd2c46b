// The byte blob of the GPU interface: the text of a message blob is taken by the blob's size,
// whether or not the compiler ended it with a zero byte.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "gfx/gfx.h"

namespace {

// A blob of `size` bytes as Direct3D's compilers hand out messages: no zero byte needs to end
// them. Its memory holds all of `stored` bytes, so whatever follows the size in `stored` (stray
// letters) is there to be read by a reader that goes past the size.
class CCompilerBlob final : public gfx::RefCounted<gfx::IBlob> {
 public:
  CCompilerBlob(const char* stored, size_t storedBytes, size_t size)
      : bytes_(new char[storedBytes + 1]), size_(size) {
    std::memcpy(bytes_.get(), stored, storedBytes);
    bytes_[storedBytes] = 0;
  }
  void* GetBufferPointer() override { return bytes_.get(); }
  size_t GetBufferSize() override { return size_; }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_;
};

struct SBlobCase {
  const char* Label;
  std::string Stored;  // the blob's memory
  size_t Size;         // the blob's size: the first `size` bytes of `stored`
  std::string Text;
};

class BlobText : public ::testing::TestWithParam<SBlobCase> {};

TEST_P(BlobText, IsTheBytesUpToTheSizeOrTheFirstZero) {
  const SBlobCase& c = GetParam();
  gfx::Ref<gfx::IBlob> blob;
  blob.Attach(new CCompilerBlob(c.Stored.data(), c.Stored.size(), c.Size));
  EXPECT_EQ(gfx::BlobText(blob.Get()), c.Text);
}

const std::string kError = "Shaders\\A.hlsl(3,1): error X3000: syntax error\n";
const std::string kWarning = "warning X3206: implicit truncation\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, BlobText,
    ::testing::Values(
        // No zero byte: the size ends the text, the stray letters after it are not read.
        SBlobCase{"unterminated", kError + "STRAY", kError.size(), kError},
        SBlobCase{"terminated_within_the_size", kWarning + std::string(1, '\0') + "STRAY",
                  kWarning.size() + 1, kWarning},
        SBlobCase{"zero_inside", std::string("first\0second", 12), 12, "first"},
        SBlobCase{"one_byte", "xSTRAY", 1, "x"}, SBlobCase{"only_a_zero", std::string(1, '\0'), 1, ""},
        SBlobCase{"empty", "STRAY", 0, ""}),
    [](const ::testing::TestParamInfo<SBlobCase>& info) { return std::string(info.param.Label); });

TEST(BlobTextOf, ANullBlobAndACreatedBlob) {
  EXPECT_EQ(gfx::BlobText(nullptr), "");
  // CreateBlob's blobs are zero-filled: all of their text is what was written into them.
  gfx::Ref<gfx::IBlob> blob;
  ASSERT_EQ(gfx::CreateBlob(8, blob.Put()), gfx::S_OK);
  std::memcpy(blob->GetBufferPointer(), "abc", 3);
  EXPECT_EQ(gfx::BlobText(blob.Get()), "abc");
  std::memcpy(blob->GetBufferPointer(), "abcdefgh", 8);
  EXPECT_EQ(gfx::BlobText(blob.Get()), "abcdefgh");
}

}  // namespace
