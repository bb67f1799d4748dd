// The choice of a format for a partition among the formats given.
#include "host/images/volume_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/images/image_source.h"

namespace {

// A volume with nothing in it but the name of the format that opened it.
class NamedVolume : public VolumeReader {
 public:
  explicit NamedVolume(std::string name) : name_(std::move(name)) {}

  // The one answer the test reads: it tells which opener made the volume.
  const std::string& VolumeName() const override { return name_; }
  bool Root(VolumeEntry&) override { return false; }
  std::unique_ptr<EntryCursor> ListDirectory(const VolumeEntry&) override { return nullptr; }
  bool FindEntry(const VolumeEntry&, std::string_view, VolumeEntry&) override { return false; }
  bool SameName(std::string_view a, std::string_view b) const override { return a == b; }
  bool ParentOf(const VolumeEntry&, VolumeEntry&) override { return false; }
  bool FollowLink(const VolumeEntry&, VolumeEntry&) override { return false; }
  bool ReadSoftLink(const VolumeEntry&, std::string&) override { return false; }
  long ReadFile(const VolumeEntry&, std::uint64_t, void*, std::size_t) override { return -1; }
  VolumeFigures Figures() override { return {}; }
  std::uint64_t BlockCount() const override { return 0; }

 private:
  std::string name_;
};

VolumeOpening Opens(ImageSource&, const AmigaPartition&) {
  VolumeOpening opening;
  opening.of_format = true;
  opening.reader = std::make_unique<NamedVolume>("opened");
  return opening;
}

VolumeOpening OpensToo(ImageSource&, const AmigaPartition&) {
  VolumeOpening opening;
  opening.of_format = true;
  opening.reader = std::make_unique<NamedVolume>("opened too");
  return opening;
}

// Claims the partition without giving a reader, which must end the search: in the third case Opens
// stands after it and would succeed, but is not to be reached.
VolumeOpening FindsDamage(ImageSource&, const AmigaPartition&) {
  VolumeOpening opening;
  opening.of_format = true;
  opening.problem = "root block 880: bad checksum";
  return opening;
}

// Leaves of_format false and reader null, the pair that lets the search go on to the next opener.
VolumeOpening IsNotA(ImageSource&, const AmigaPartition&) {
  VolumeOpening opening;
  opening.problem = "not of format A";
  return opening;
}

VolumeOpening IsNotB(ImageSource&, const AmigaPartition&) {
  VolumeOpening opening;
  opening.problem = "not of format B";
  return opening;
}

// Runs OpenVolume over each case's own openers and checks the volume's name and the problem
// together. With IsNotA and OpensToo the problem is first "not of format A", then the empty
// problem of the opening that succeeds replaces it.
TEST(OpenVolume, TakesTheFirstFormatThatOwnsThePartition) {
  const struct {
    const char* what;
    std::vector<VolumeOpener> formats;
    const char* volume;  // the name of the volume opened; "" for none
    const char* problem;
  } cases[] = {
      {"the first format", {&Opens, &OpensToo}, "opened", ""},
      {"past a format it is not of", {&IsNotA, &OpensToo}, "opened too", ""},
      {"a volume of a format that is damaged",
       {&IsNotA, &FindsDamage, &Opens},
       "",
       "root block 880: bad checksum"},
      {"no format owns it", {&IsNotA, &IsNotB}, "", "not of format B"},
      {"no formats", {}, "", "no volume format is known"},
  };
  // The openers look at neither image nor partition, so 1024 zero bytes and a default partition
  // are enough for the call.
  auto image = ImageSource::FromBytes(std::string(1024, '\0'));
  for (const auto& c : cases) {
    // Starts filled, so that a call that leaves problem alone fails even the cases that expect it
    // empty.
    std::string problem = "left over";
    std::unique_ptr<VolumeReader> volume = OpenVolume(c.formats, *image, AmigaPartition{}, problem);
    // Both branches become a std::string, so the comparison with the const char* is of the text,
    // not of pointers.
    EXPECT_EQ(volume != nullptr ? volume->VolumeName() : "", c.volume) << c.what;
    EXPECT_EQ(problem, c.problem) << c.what;
  }
}

}  // namespace
