/*
 * Builds a volume image from a list of objects by handing them, in list order, to the writer that
 * the format selects. BareImage and PartitionedImage make that choice; the two FFS formats share
 * one writer and differ in an option, while SFS has a helper that returns finished bytes. Since
 * objects go in as they are listed, a directory has to stand before what it holds. PFS3 needs a
 * second pass: its files are first written as patterns, and given texts are put over them in the
 * finished image. An object that a writer refuses ends the build with an exception.
 */
#include "tests/support/format_images.h"

#include <stdexcept>

#include "tests/support/amiga_image_writer.h"
#include "tests/support/pfs3_image_writer.h"
#include "tests/support/sfs_image_writer.h"

namespace brix_test {
namespace {

// 2 MiB at 512 bytes a block. FfsOptions passes it for the partitioned image too.
constexpr std::uint32_t kBareFfsBlocks = 4096;

// Every writer refuses an object by a result of 0 or by throwing; a tree that cannot be
// written is no fixture.
void Check(bool placed, const ImageObject& object) {
  if (!placed) throw std::runtime_error("cannot write " + object.path);
}

AmigaVolumeOptions FfsOptions(ImageFormat format, const std::string& volume_name) {
  AmigaVolumeOptions options;
  options.volume_name = volume_name;
  options.block_count = kBareFfsBlocks;
  options.long_names = format == ImageFormat::LongNameFfs;
  return options;
}

// The bytes a file of object holds.
std::string BytesOf(const ImageObject& object) {
  // A Text of no bytes has size_bytes 0 as well, so it asks for a pattern of length 0 and still
  // gives an empty file.
  return object.contents.empty() ? PatternBytes(object.path, object.size_bytes) : object.contents;
}

// The PFS3 writer fills a file with its pattern only; a file of given bytes is written with
// the pattern of its size, which the image then holds in one run, and the run is overwritten.
// The pattern must occur once, so that nothing else is changed.
void PutTexts(std::string& image, const std::vector<ImageObject>& objects) {
  for (const ImageObject& object : objects) {
    // A soft link also uses contents, but for its target, which its writer has stored already. An
    // empty pattern would be found at offset 0 of the image.
    if (object.kind != ImageObject::File || object.contents.empty()) continue;
    // For an object made by Text the size is that of contents, so replace puts in as many bytes as
    // it takes out. Another length would shift what lies behind it.
    const std::string pattern = PatternBytes(object.path, object.size_bytes);
    // The second search starts one byte on, so that an overlapping match counts too. The pattern
    // of a very short text may well occur elsewhere, and then the call throws.
    const std::size_t at = image.find(pattern);
    if (at == std::string::npos || image.find(pattern, at + 1) != std::string::npos)
      throw std::runtime_error("cannot place the bytes of " + object.path);
    image.replace(at, pattern.size(), object.contents);
  }
}

void Fill(AmigaVolumeWriter& writer, const std::vector<ImageObject>& objects) {
  for (const ImageObject& object : objects) {
    // Stays 0 when no kind matches, so Check refuses an unknown kind just like an object the
    // writer turned down.
    std::uint32_t block = 0;
    if (object.kind == ImageObject::Directory) block = writer.AddDir(object.path);
    if (object.kind == ImageObject::File) block = writer.AddFileBytes(object.path, BytesOf(object));
    if (object.kind == ImageObject::SoftLink)
      block = writer.AddSoftLink(object.path, object.contents);
    Check(block != 0, object);
  }
}

void Fill(Pfs3VolumeWriter& writer, const std::vector<ImageObject>& objects) {
  for (const ImageObject& object : objects) {
    std::uint32_t anode = 0;
    if (object.kind == ImageObject::Directory) anode = writer.AddDir(object.path);
    // Passes the size alone; a file of given bytes gets them from PutTexts once the image is made.
    if (object.kind == ImageObject::File) anode = writer.AddFile(object.path, object.size_bytes);
    if (object.kind == ImageObject::SoftLink)
      anode = writer.AddSoftLink(object.path, object.contents);
    Check(anode != 0, object);
  }
}

// The block count is a parameter because a volume bound for a partition must have the partition's
// size.
std::string SfsVolume(const std::string& volume_name, std::uint32_t block_count,
                      const std::vector<ImageObject>& objects) {
  SfsVolumeOptions options;
  options.volume_name = volume_name;
  options.block_count = block_count;
  SfsVolumeWriter writer(options);
  for (const ImageObject& object : objects) {
    std::uint32_t node = 0;
    if (object.kind == ImageObject::Directory) node = writer.AddDirectory(object.path);
    if (object.kind == ImageObject::File) node = writer.AddFile(object.path, BytesOf(object));
    if (object.kind == ImageObject::SoftLink)
      node = writer.AddSoftLink(object.path, object.contents);
    Check(node != 0, object);
  }
  return writer.Bytes();
}

}  // namespace

std::string FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::Ffs:
      // The doubled backslash makes this five printable characters, not the four-byte type itself.
      return "DOS\\1";
    case ImageFormat::LongNameFfs:
      return "DOS\\7";
    case ImageFormat::Pfs3:
      return "PFS\\3";
    case ImageFormat::Sfs:
      return "SFS\\0";
  }
  return "";
}

std::string BareImage(ImageFormat format, const std::string& volume_name,
                      const std::vector<ImageObject>& objects) {
  switch (format) {
    case ImageFormat::Ffs:
    case ImageFormat::LongNameFfs: {
      AmigaVolumeWriter writer(FfsOptions(format, volume_name));
      Fill(writer, objects);
      return writer.Bytes();
    }
    case ImageFormat::Pfs3: {
      Pfs3VolumeOptions options;
      options.volume_name = volume_name;
      Pfs3VolumeWriter writer(options);
      Fill(writer, objects);
      std::string image = writer.Bytes();
      PutTexts(image, objects);
      return image;
    }
    case ImageFormat::Sfs:
      return SfsVolume(volume_name, SfsVolumeOptions{}.block_count, objects);
  }
  throw std::invalid_argument("no such format");
}

std::string PartitionedImage(ImageFormat format, const std::string& volume_name,
                             const std::vector<ImageObject>& objects) {
  switch (format) {
    case ImageFormat::Ffs:
    case ImageFormat::LongNameFfs: {
      AmigaDiskWriter disk(AmigaDiskOptions{});
      // AddPartition gives the partition's volume writer, which must be filled before disk.Bytes()
      // is taken.
      Fill(disk.AddPartition(AmigaPartitionOptions{}, FfsOptions(format, volume_name)), objects);
      return disk.Bytes();
    }
    case ImageFormat::Pfs3: {
      Pfs3VolumeOptions options;
      options.volume_name = volume_name;
      // Pfs3DiskImage throws for a volume of another size.
      options.block_count = Pfs3PartitionBlocks;
      // Directory, anode, index and bitmap blocks all come out of these 40; a tree that needs more
      // fails with "reserved area full".
      options.reserved_blocks = 40;
      Pfs3VolumeWriter writer(options);
      Fill(writer, objects);
      // Here "\3" is a single byte of value 3, unlike the text FormatName returns.
      std::string image = Pfs3DiskImage(writer, DosTypeOf("PFS\3"));
      // The search covers the whole disk, so a pattern must be unique among the partition tables
      // too.
      PutTexts(image, objects);
      return image;
    }
    case ImageFormat::Sfs:
      return SfsInRigidDisk(SfsVolume(volume_name, RdbPartitionBlocks(), objects));
  }
  throw std::invalid_argument("no such format");
}

}  // namespace brix_test
