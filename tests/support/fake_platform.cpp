/*
 * Keeps volumes, folders, files and links as trees of nodes in memory and answers the DOS calls
 * from them. Tests first build the tree and name the objects whose calls are to fail; Lock, Open
 * and CreateDir then resolve a name to a node and hand out a numbered handle, which the other
 * calls turn back into that node. DOS and library calls are logged before their outcome is
 * decided, so failed calls show up too. A handle that is not valid is noted in misuse_ and makes
 * the call fail rather than throw, whereas a wrong path in a test's own setup throws
 * std::invalid_argument.
 */
#include "tests/support/fake_platform.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "host/amiga/amiga_pattern.h"
#include "host/amiga/names.h"
#include "host/tarvo.h"
#include "tarvo/tarvo_library.h"

namespace brix_test {

namespace {

// Unscoped, so that the values convert by themselves to the int that Node and Make hold a kind in.
enum Kind { DirKind, FileKind, SoftLinkKind, HardLinkKind };

// Soft links followed for one name at the most, so that a loop of links gives no lock.
constexpr int MaxLinkDepth = 8;

// Caps the upper end only, for the 32-bit fields of FileInfoBlock: 3000000000 becomes 2147483647,
// while smaller values pass unchanged.
LONG Clamp32(std::int64_t value) {
  return static_cast<LONG>(std::min<std::int64_t>(value, 2147483647));
}

// Folding to lower case rather than upper decides where "_" sorts: it is 95 and "a" is 97, so
// "a_b" comes before "AAB". Only ASCII letters are folded, and bytes above 127 sort after ASCII
// because they are compared as unsigned.
bool LessIgnoringCase(const std::string& a, const std::string& b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return lower(x) < lower(y); });
}

// The text before the last component of name, as a name of its own ("DEV:" keeps its
// colon, "/x" gives "/", the parent), and that component.
std::pair<std::string, std::string> SplitLast(const std::string& name) {
  // "Work:a/b" gives "Work:a" and "b"; "Work:a" gives "Work:" and "a". A bare "a" gives an empty
  // parent, which Find resolves to the current directory, and "a/" gives an empty last component,
  // which CreateDir refuses.
  std::size_t cut = name.find_last_of("/:");
  if (cut == std::string::npos) return {"", name};
  std::string parent = name[cut] == ':' ? name.substr(0, cut + 1) : name.substr(0, cut);
  // An empty parent would mean the current directory to Find, not the folder above it.
  if (parent.empty()) parent = "/";
  return {parent, name.substr(cut + 1)};
}

// The place of the colon that ends name's device part ("DEV:" or a leading ":"), which
// comes before any "/"; npos when name has none.
std::size_t DeviceColon(std::string_view name) {
  // In "a/b:c" the slash comes first, so the colon belongs to a component and the result is npos;
  // ":x" gives 0, which callers tell apart from a named device.
  std::size_t colon = name.find(':');
  std::size_t slash = name.find('/');
  return colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)
             ? colon
             : std::string_view::npos;
}

}  // namespace

// A node owns its children and points back to its parent without owning it. Nodes are added but
// not removed while the platform lives, so the raw pointers in the lock and file tables, the
// failure sets and home_ stay valid; code that removed a node would have to clear all of those
// first.
struct FakePlatform::Node {
  int kind = DirKind;
  std::string name;        // a volume root's: the volume name without ":"
  Node* parent = nullptr;  // nullptr for a volume root
  std::vector<std::unique_ptr<Node>> children;
  // May be larger than contents, so a test can have a file of several gigabytes without the memory
  // for it.
  std::int64_t size_bytes = 0;
  std::string contents;      // the first bytes of a file; the rest of size_bytes are zero
  // Kept as text and looked up each time the link is followed, so the target may be added after
  // the link.
  std::string target;        // a link's
  // Stays 0 on other nodes, which reach the volume's value through Root().
  LONG bytes_per_block = 0;  // a volume root's

  // An exact spelling ends the search at once, while the first name differing only in case is kept
  // as second choice. Make and CreateDir both look here before adding, so "Docs" and "docs" do not
  // come to stand side by side.
  Node* Child(std::string_view wanted) const {
    Node* variant = nullptr;
    for (const auto& child : children) {
      if (child->name == wanted) return child.get();
      if (variant == nullptr && SameNameIgnoringCase(child->name, wanted)) variant = child.get();
    }
    return variant;
  }
  const Node* Root() const { return parent == nullptr ? this : parent->Root(); }
};

// The constructor and destructor are defined here because destroying a unique_ptr to Node needs
// the complete type.
FakePlatform::FakePlatform() = default;
FakePlatform::~FakePlatform() = default;

// ---------------------------------------------------------------------------------------
// The tree

void FakePlatform::AddVolume(const std::string& name, LONG bytes_per_block) {
  auto root = std::make_unique<Node>();
  // Accepts "Work" as well as "Work:", since a missing colon makes substr take the whole name.
  root->name = name.substr(0, name.find(':'));
  root->bytes_per_block = bytes_per_block;
  // The first volume added serves as home directory until SetHomeDir chooses another, so relative
  // names work without further setup.
  if (home_ == nullptr) home_ = root.get();
  volumes_.push_back(std::move(root));
}

// Walks from the volume's root, adding missing folders on the way: for "Work:a/b" with FileKind,
// "a" becomes a folder and "b" a file. An object already there with the same kind is returned as
// it is, so adding a file twice replaces its data. Links on the way are not followed but refused
// as not being directories.
FakePlatform::Node& FakePlatform::Make(const std::string& path, int kind) {
  std::size_t colon = path.find(':');
  Node* node = colon == std::string::npos ? nullptr : Volume(path.substr(0, colon));
  if (node == nullptr) throw std::invalid_argument("no volume for " + path);
  std::string_view rest = std::string_view(path).substr(colon + 1);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Tested after rest has moved past the slash, so a single trailing slash still leaves the
    // component before it the last one.
    bool last = rest.empty();
    Node* child = node->Child(part);
    if (child == nullptr) {
      auto made = std::make_unique<Node>();
      made->kind = last ? kind : DirKind;
      made->name = part;
      made->parent = node;
      child = made.get();
      node->children.push_back(std::move(made));
    }
    if (!last && child->kind != DirKind) throw std::invalid_argument("not a directory: " + path);
    node = child;
  }
  if (node->kind != kind) throw std::invalid_argument("already there as another kind: " + path);
  return *node;
}

void FakePlatform::AddDir(const std::string& path) {
  Make(path, DirKind);
}

void FakePlatform::AddFile(const std::string& path, std::int64_t size_bytes) {
  Node& file = Make(path, FileKind);
  file.size_bytes = size_bytes;
  // Drops the text of an earlier AddTextFile on this path, so that the whole file reads as zero
  // bytes.
  file.contents.clear();
}

void FakePlatform::AddTextFile(const std::string& path, const std::string& contents) {
  Node& file = Make(path, FileKind);
  file.size_bytes = static_cast<std::int64_t>(contents.size());
  file.contents = contents;
}

void FakePlatform::AddSoftLink(const std::string& path, const std::string& target) {
  Make(path, SoftLinkKind).target = target;
}

void FakePlatform::AddHardLink(const std::string& path, const std::string& target) {
  Make(path, HardLinkKind).target = target;
}

void FakePlatform::SetHomeDir(const std::string& path) {
  // Takes effect for name lookups only while current_ is 0, since a lock set by CurrentDir goes
  // before the home directory.
  Node* node = FindExisting(path);
  if (node->kind != DirKind) throw std::invalid_argument("not a directory: " + path);
  home_ = node;
}

bool FakePlatform::Exists(const std::string& path) const {
  // A link at the end is not followed, so a soft link whose target is absent still counts as
  // existing.
  return Find(path, false) != nullptr;
}

bool FakePlatform::IsDir(const std::string& path) const {
  Node* node = Find(path);
  return node != nullptr && node->kind == DirKind;
}

std::string FakePlatform::Contents(const std::string& path) const {
  Node* node = Find(path);
  if (node == nullptr || node->kind != FileKind) return "";
  std::string bytes;
  // Includes the zero bytes beyond the stored contents, so the string has the file's full size,
  // however large AddFile made it.
  for (std::int64_t pos = 0; pos < node->size_bytes; ++pos) bytes += ByteAt(*node, pos);
  return bytes;
}

// ---------------------------------------------------------------------------------------
// Failures and the environment

void FakePlatform::FailLock(const std::string& path) {
  // The failure is tied to the node, not to the text of the path, so it strikes whichever spelling
  // the code under test uses. The object must therefore exist before its failure is set up; the
  // same holds for the other failures set through FindExisting.
  fail_lock_.insert(FindExisting(path));
}
void FakePlatform::RunOutOfMemoryAt(const std::string& path) {
  out_of_memory_.insert(FindExisting(path));
}
void FakePlatform::FailExamine(const std::string& path) {
  fail_examine_.insert(FindExisting(path));
}
void FakePlatform::FailExNextAfter(const std::string& path, int entries) {
  // The count is of entries delivered since the last successful Examine: with 0 the first ExNext
  // fails, with 2 the third does.
  fail_exnext_after_[FindExisting(path)] = entries;
}
void FakePlatform::FailParentDir(const std::string& path) {
  fail_parent_.insert(FindExisting(path));
}
void FakePlatform::FailInfo() {
  fail_info_ = true;
}
void FakePlatform::FailCreateDir(const std::string& name) {
  // Kept as text because the folder does not exist yet. CreateDir compares it with the name
  // exactly as passed, apart from case, so "Work:x" does not match a relative "x".
  fail_create_.push_back(name);
}
void FakePlatform::FailOpen(const std::string& path, int times) {
  // With 2, the first two Opens fail and the third succeeds; Always is not counted down.
  fail_open_[FindExisting(path)] = times;
}
void FakePlatform::FailExecute(LONG result) {
  fail_execute_ = true;
  execute_result_ = result;
}
void FakePlatform::FailOpenLibrary() {
  fail_open_library_ = true;
}
void FakePlatform::SetVar(const std::string& name, const std::string& value) {
  vars_[name] = value;
}

// ---------------------------------------------------------------------------------------
// What the calls left

std::vector<std::string> FakePlatform::Names(const std::string& op) const {
  std::vector<std::string> names;
  for (const Call& call : calls_)
    if (call.op == op) names.push_back(call.name);
  return names;
}

int FakePlatform::OutstandingLocks() const {
  // Released entries stay in the table, so its size would count every lock ever given out.
  return static_cast<int>(
      std::count_if(locks_.begin(), locks_.end(), [](const LockEntry& e) { return e.held; }));
}

int FakePlatform::OpenFiles() const {
  return static_cast<int>(
      std::count_if(files_.begin(), files_.end(), [](const FileEntry& e) { return e.open; }));
}

// ---------------------------------------------------------------------------------------
// Names

FakePlatform::Node* FakePlatform::Volume(const std::string& name) const {
  for (const auto& volume : volumes_)
    if (SameNameIgnoringCase(volume->name, name)) return volume.get();
  return nullptr;
}

FakePlatform::Node* FakePlatform::Base() const {
  // Handles are one-based indexes into locks_, and 0 stands for the home directory. The result is
  // nullptr as long as no volume has been added.
  return current_ != 0 ? locks_[current_ - 1].node : home_;
}

// Each pass resolves one link without following the next, so that the count covers single links: a
// chain of eight leads to its object, a chain of nine gives nullptr. A target that is not found
// also gives nullptr.
FakePlatform::Node* FakePlatform::Follow(Node* node) const {
  for (int depth = 0; node != nullptr && node->kind != DirKind && node->kind != FileKind; ++depth) {
    if (depth == MaxLinkDepth) return nullptr;
    node = Find(node->target, false);
  }
  return node;
}

// Walks name as AmigaDOS does: "DEV:" starts at that volume's root (":" alone at the root
// of the current directory's volume), anything else at the current directory; every "/"
// after the first one behind a component, and a leading one, is a step to the parent.
FakePlatform::Node* FakePlatform::Find(const std::string& name, bool follow_last) const {
  std::size_t colon = DeviceColon(name);
  Node* node = Base();
  std::string_view rest = name;
  if (colon != std::string::npos) {
    // With a leading ":" the node stays the current directory, and the climb below takes it to its
    // volume's root; a named volume is a root already. An unknown volume leaves nullptr, which
    // skips both loops.
    if (colon != 0) node = Volume(name.substr(0, colon));
    while (node != nullptr && node->parent != nullptr) node = node->parent;
    rest = rest.substr(colon + 1);
  }
  std::size_t pos = 0;
  while (node != nullptr && pos < rest.size()) {
    // The slash that ends a component is consumed together with it below, so only a leading or an
    // additional one arrives here. "Work:a//b" goes to "a", back up to the root and on to
    // "Work:b". A step above the root gives nullptr and ends the walk.
    if (rest[pos] == '/') {
      node = node->parent;
      ++pos;
      continue;
    }
    std::size_t end = std::min(rest.find('/', pos), rest.size());
    // Follows the link reached by the previous component, so links in the middle of a name are
    // followed whatever follow_last says; that flag governs only the last component.
    node = Follow(node);
    node = node != nullptr && node->kind == DirKind ? node->Child(rest.substr(pos, end - pos))
                                                    : nullptr;
    pos = end < rest.size() ? end + 1 : end;
  }
  return follow_last ? Follow(node) : node;
}

FakePlatform::Node* FakePlatform::FindExisting(const std::string& path) const {
  Node* node = Find(path);
  // Throwing keeps a mistyped path in a test from silently setting up nothing.
  if (node == nullptr) throw std::invalid_argument("no such object: " + path);
  return node;
}

std::string FakePlatform::PathOf(const Node* node) const {
  if (node == nullptr) return "";
  if (node->parent == nullptr) return node->name + ":";
  std::string above = PathOf(node->parent);
  // No slash goes between the volume and its direct child: "Work:" plus "a" is "Work:a", and "b"
  // below that is "Work:a/b". Find accepts the result again, which TypeFiles relies on.
  return above + (node->parent->parent == nullptr ? "" : "/") + node->name;
}

// ---------------------------------------------------------------------------------------
// Locks and entries

BPTR FakePlatform::NewLock(Node* node, bool exclusive) {
  // The handle is the index plus one, which leaves 0 free to mean no lock. Entries are not erased,
  // so a released number is not given out again and a later use of it is still recognised by Held.
  locks_.push_back({node, true, exclusive, 0, 0});
  return static_cast<BPTR>(locks_.size());
}

// Catches 0, numbers beyond the table and locks already released. Callers must check for nullptr
// and return their own failure value.
FakePlatform::LockEntry* FakePlatform::Held(BPTR lock, const char* op) {
  if (lock != 0 && lock <= locks_.size() && locks_[lock - 1].held) return &locks_[lock - 1];
  misuse_.push_back(std::string(op) + " of lock " + std::to_string(lock) + ", which is not held");
  return nullptr;
}

std::int64_t FakePlatform::NumBlocks(const Node& node) const {
  LONG block = node.Root()->bytes_per_block;
  // Directories and links count no blocks, and a block size of 0 must not reach the division.
  if (node.kind != FileKind || block <= 0) return 0;
  // Rounds up: at 512 bytes per block, 1024 bytes are 2 blocks, 1025 are 3, and an empty file has
  // 0.
  return node.size_bytes / block + (node.size_bytes % block != 0 ? 1 : 0);
}

// The caller passes the type because ExNext reports links as such. Size and blocks come from the
// node itself, so a link shows 0 for both, whatever its target holds.
void FakePlatform::FillFib(FileInfoBlock* fib, const Node& node, LONG type) const {
  std::memset(fib, 0, sizeof *fib);
  fib->fib_DirEntryType = type;
  fib->fib_EntryType = type;
  // Cuts a name that is too long for the field and still ends it with a NUL.
  std::snprintf(fib->fib_FileName, sizeof fib->fib_FileName, "%s", node.name.c_str());
  fib->fib_Size64 = node.kind == FileKind ? node.size_bytes : 0;
  fib->fib_Size = Clamp32(fib->fib_Size64);
  fib->fib_NumBlocks64 = NumBlocks(node);
  fib->fib_NumBlocks = Clamp32(fib->fib_NumBlocks64);
}

LONG FakePlatform::MissingFault(const std::string& name) const {
  std::size_t colon = DeviceColon(name);
  bool device_name = colon != std::string::npos && colon != 0;
  // "Gone:x" without a volume "Gone" is a device fault, while "x" and ":x" stay on the current
  // volume and can only be an object not found.
  return device_name && Volume(name.substr(0, colon)) == nullptr ? ERROR_DEVICE_NOT_MOUNTED
                                                                 : ERROR_OBJECT_NOT_FOUND;
}

// Returns the null handle, so a call can set the code and fail in one statement. Successful calls
// do not reset the code, so IoErr means something only right after a failure.
BPTR FakePlatform::Fail(LONG code) {
  io_err_ = code;
  return 0;
}

// The mode is ignored and each lock made here is shared; exclusive ones come from CreateDir alone.
BPTR FakePlatform::Lock(const char* name, LONG /*mode*/) {
  Log("Lock", name);
  Node* node = Find(name);
  if (node == nullptr) return Fail(MissingFault(name));
  // Thrown before an entry is made, so the failed call leaves no lock outstanding.
  if (out_of_memory_.count(node) != 0) throw std::bad_alloc();
  if (fail_lock_.count(node) != 0) return Fail(ERROR_OBJECT_IN_USE);
  // Shared locks do not exclude each other, but a folder fresh from CreateDir cannot be locked
  // again until the lock CreateDir returned is released.
  for (const LockEntry& entry : locks_)
    if (entry.held && entry.exclusive && entry.node == node) return Fail(ERROR_OBJECT_IN_USE);
  return NewLock(node, false);
}

void FakePlatform::UnLock(BPTR lock) {
  LockEntry* entry = Held(lock, "UnLock");
  Log("UnLock", entry != nullptr ? PathOf(entry->node) : "");
  if (entry == nullptr) return;
  // Noted as misuse, yet the lock is released all the same.
  if (lock == current_) misuse_.push_back("UnLock of the current directory " + PathOf(entry->node));
  entry->held = false;
}

LONG FakePlatform::Examine(BPTR lock, FileInfoBlock* fib) {
  LockEntry* entry = Held(lock, "Examine");
  Log("Examine", entry != nullptr ? PathOf(entry->node) : "");
  if (entry == nullptr || fail_examine_.count(entry->node) != 0) return DOSFALSE;
  // Starts the scan over, so the next ExNext delivers the first entry again and the
  // FailExNextAfter count begins anew.
  entry->next = 0;
  entry->delivered = 0;
  const Node& node = *entry->node;
  LONG type = node.kind == FileKind ? ST_FILE : node.parent == nullptr ? ST_ROOT : ST_USERDIR;
  FillFib(fib, node, type);
  return DOSTRUE;
}

// Delivers the children in the order they were added, one per call, with the position kept in the
// lock, so two locks on one folder scan independently. The end and a read failure both return
// DOSFALSE; only IoErr tells them apart.
LONG FakePlatform::ExNext(BPTR lock, FileInfoBlock* fib) {
  LockEntry* entry = Held(lock, "ExNext");
  Log("ExNext", entry != nullptr ? PathOf(entry->node) : "");
  if (entry == nullptr) return DOSFALSE;
  Node& dir = *entry->node;
  if (dir.kind != DirKind) {
    misuse_.push_back("ExNext of the file " + PathOf(&dir));
    return DOSFALSE;
  }
  auto limit = fail_exnext_after_.find(&dir);
  // Checked before the end of the list: a limit of 2 on a folder with two entries gives
  // ERROR_READ_PROTECTED, not ERROR_NO_MORE_ENTRIES.
  if (limit != fail_exnext_after_.end() && entry->delivered >= limit->second) {
    io_err_ = ERROR_READ_PROTECTED;
    return DOSFALSE;
  }
  if (entry->next >= dir.children.size()) {
    io_err_ = ERROR_NO_MORE_ENTRIES;
    return DOSFALSE;
  }
  const Node& next = *dir.children[entry->next++];
  ++entry->delivered;
  LONG type = ST_FILE;
  if (next.kind == DirKind) type = ST_USERDIR;
  if (next.kind == SoftLinkKind) type = ST_SOFTLINK;
  if (next.kind == HardLinkKind) {
    // A hard link's type depends on what it leads to; one that leads nowhere is reported as a file
    // link. Follow does not change the node, so casting away const is harmless here.
    const Node* target = Follow(const_cast<Node*>(&next));
    type = target != nullptr && target->kind == DirKind ? ST_LINKDIR : ST_LINKFILE;
  }
  FillFib(fib, next, type);
  return DOSTRUE;
}

LONG FakePlatform::Info(BPTR lock, InfoData* info) {
  LockEntry* entry = Held(lock, "Info");
  Log("Info", entry != nullptr ? PathOf(entry->node) : "");
  if (entry == nullptr || fail_info_) return DOSFALSE;
  std::memset(info, 0, sizeof *info);
  info->id_DiskState = ID_VALIDATED;
  // The disk figures are fixed; only the block size comes from the volume.
  info->id_NumBlocks = 100000;
  info->id_NumBlocksUsed = 1000;
  info->id_BytesPerBlock = entry->node->Root()->bytes_per_block;
  info->id_InUse = DOSTRUE;
  return DOSTRUE;
}

BPTR FakePlatform::ParentDir(BPTR lock) {
  LockEntry* entry = Held(lock, "ParentDir");
  Log("ParentDir", entry != nullptr ? PathOf(entry->node) : "");
  if (entry == nullptr || fail_parent_.count(entry->node) != 0) return 0;
  Node* parent = entry->node->parent;
  // The parent comes as a new lock that the caller must release, and the lock passed in stays
  // held. A volume root has no parent and gives 0.
  return parent != nullptr ? NewLock(parent, false) : 0;
}

// Returns the previous handle without releasing it, so both locks remain the caller's to UnLock.
// Lock 0 goes back to the home directory, and a lock that is not held leaves the current directory
// as it was.
BPTR FakePlatform::CurrentDir(BPTR lock) {
  LockEntry* entry = lock != 0 ? Held(lock, "CurrentDir") : nullptr;
  Log("CurrentDir", PathOf(lock == 0 ? home_ : entry != nullptr ? entry->node : nullptr));
  BPTR previous = current_;
  if (lock == 0 || entry != nullptr) current_ = lock;
  return previous;
}

BPTR FakePlatform::CreateDir(const char* name) {
  Log("CreateDir", name);
  // Comes before the lookups, so the planned fault wins even where the parent is missing or the
  // folder already exists.
  for (const std::string& failing : fail_create_)
    if (SameNameIgnoringCase(failing, name)) return Fail(ERROR_DISK_WRITE_PROTECTED);
  auto [parent_name, leaf] = SplitLast(name);
  Node* parent = Find(parent_name);
  if (parent == nullptr) return Fail(MissingFault(name));
  if (parent->kind != DirKind) return Fail(ERROR_OBJECT_WRONG_TYPE);
  // The last component is empty for names such as "Work:" or "a/", which name something already
  // there.
  if (leaf.empty() || parent->Child(leaf) != nullptr) return Fail(ERROR_OBJECT_EXISTS);
  auto made = std::make_unique<Node>();
  made->name = leaf;
  made->parent = parent;
  // Taken before the move, which leaves made empty.
  Node* node = made.get();
  parent->children.push_back(std::move(made));
  return NewLock(node, true);
}

// ---------------------------------------------------------------------------------------
// Execute, Delay, GetVar

LONG FakePlatform::Execute(const char* command, BPTR /*input*/, BPTR /*output*/) {
  Log("Execute", command);
  if (fail_execute_) return execute_result_;
  // The one command known, as the Linux layer knows it: "Type PATTERN > FILE".
  std::istringstream words(command);
  std::string type, pattern, arrow, output, more;
  words >> type >> pattern >> arrow >> output;
  // Anything but exactly four words fails: too few leave output empty, and a fifth one is caught
  // by the last read. Words are split at blanks, so ">" must stand alone and names cannot contain
  // blanks.
  if (!SameNameIgnoringCase(type, "type") || arrow != ">" || output.empty() || (words >> more))
    return RETURN_FAIL;
  return TypeFiles(pattern, output);
}

// Joins the files that match pattern, in the order of their names compared without regard
// to case, into output, as the one command of the Linux layer's interpreter does.
LONG FakePlatform::TypeFiles(const std::string& pattern, const std::string& output) {
  auto [folder, leaf] = SplitLast(pattern);
  auto [out_folder, out_leaf] = SplitLast(output);
  Node* out_dir = Find(out_folder);
  Node* dir = Find(folder);
  if (out_dir == nullptr || out_dir->kind != DirKind || dir == nullptr || dir->kind != DirKind)
    return RETURN_FAIL;
  Node* existing = out_dir->Child(out_leaf);
  if (existing != nullptr && existing->kind != FileKind) return RETURN_FAIL;
  std::vector<const Node*> inputs;
  for (const auto& child : dir->children) {
    bool wanted = IsAmigaPattern(leaf) ? MatchAmigaPattern(leaf, child->name)
                                       : SameNameIgnoringCase(leaf, child->name);
    const Node* file = Follow(child.get());
    // Compares the resolved file with the output, so neither the output nor a link to it becomes
    // its own input. The child itself is kept, so a link is sorted by its own name, not its
    // target's.
    if (wanted && file != nullptr && file->kind == FileKind && file != existing)
      inputs.push_back(child.get());
  }
  std::sort(inputs.begin(), inputs.end(),
            [](const Node* a, const Node* b) { return LessIgnoringCase(a->name, b->name); });
  std::string joined;
  // All inputs are read before the output is written.
  for (const Node* input : inputs) joined += Contents(PathOf(input));
  AddTextFile(PathOf(out_dir) + (out_dir->parent == nullptr ? "" : "/") + out_leaf, joined);
  // Without a match the output file has still been written, empty, although the result is
  // RETURN_FAIL.
  return inputs.empty() ? RETURN_FAIL : RETURN_OK;
}

void FakePlatform::Delay(LONG ticks) {
  Log("Delay", std::to_string(ticks));
  // Returns at once; the ticks are only recorded for the test to compare.
  delays.push_back(ticks);
}

LONG FakePlatform::GetVar(const char* name, char* buffer, LONG size, ULONG /*flags*/) {
  Log("GetVar", name);
  auto found = vars_.find(name);
  if (found == vars_.end()) return -1;
  const std::string& value = found->second;
  if (buffer != nullptr && size > 0) {
    std::size_t copied = std::min(value.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(buffer, value.data(), copied);
    buffer[copied] = '\0';
  }
  // The full length is returned even when the copy was cut: a value of 10 characters in a buffer
  // of 4 stores 3 and a NUL but returns 10. An unset variable gives -1, so an empty value, 0,
  // stays distinct.
  return static_cast<LONG>(value.size());
}

// ---------------------------------------------------------------------------------------
// Files

FakePlatform::FileEntry* FakePlatform::OpenFile(BPTR file, const char* op) {
  if (file != 0 && file <= files_.size() && files_[file - 1].open) return &files_[file - 1];
  misuse_.push_back(std::string(op) + " of file " + std::to_string(file) + ", which is not open");
  return nullptr;
}

char FakePlatform::ByteAt(const Node& file, std::int64_t pos) const {
  return pos < static_cast<std::int64_t>(file.contents.size())
             ? file.contents[static_cast<std::size_t>(pos)]
             : '\0';
}

BPTR FakePlatform::Open(const char* name, LONG mode) {
  Log("Open", name);
  Node* node = Find(name);
  if (node == nullptr) return Fail(MissingFault(name));
  if (out_of_memory_.count(node) != 0) throw std::bad_alloc();
  if (mode != MODE_OLDFILE || node->kind != FileKind) return Fail(ERROR_OBJECT_WRONG_TYPE);
  auto failing = fail_open_.find(node);
  // A count that has reached 0 stays in the map and no longer makes Open fail.
  if (failing != fail_open_.end() && failing->second != 0) {
    if (failing->second != Always) --failing->second;
    return Fail(ERROR_OBJECT_IN_USE);
  }
  files_.push_back({node, true, 0});
  return static_cast<BPTR>(files_.size());
}

LONG FakePlatform::FRead(BPTR file, void* block, ULONG block_length, ULONG number) {
  FileEntry* entry = OpenFile(file, "FRead");
  Log("FRead", entry != nullptr ? PathOf(entry->node) : "");
  if (entry == nullptr || block_length == 0) return 0;
  auto* bytes = static_cast<char*>(block);
  // Formed in 64 bits, so 65536 blocks of 65536 bytes do not wrap to 0.
  std::int64_t wanted = std::int64_t{block_length} * number;
  std::int64_t copied = 0;
  for (; copied < wanted && entry->pos < entry->node->size_bytes; ++copied)
    bytes[copied] = ByteAt(*entry->node, entry->pos++);
  // Only whole blocks count, but the bytes of a partial one are copied and consumed too: 272 bytes
  // read as 3 blocks of 100 return 2, with the position at the end.
  return static_cast<LONG>(copied / block_length);
}

char* FakePlatform::FGets(BPTR file, char* buffer, ULONG length) {
  FileEntry* entry = OpenFile(file, "FGets");
  Log("FGets", entry != nullptr ? PathOf(entry->node) : "");
  if (entry == nullptr || buffer == nullptr || length == 0) return nullptr;
  ULONG taken = 0;
  // Leaves room for the NUL, so a buffer of 80 takes at most 79 characters. The newline is kept
  // and ends the line; a longer line continues with the next call.
  while (taken + 1 < length && entry->pos < entry->node->size_bytes) {
    char c = ByteAt(*entry->node, entry->pos++);
    buffer[taken++] = c;
    if (c == '\n') break;
  }
  buffer[taken] = '\0';
  // Nothing taken means the end of the file, or a buffer of length 1, which has room for the NUL
  // only.
  return taken > 0 ? buffer : nullptr;
}

LONG FakePlatform::Close(BPTR file) {
  FileEntry* entry = OpenFile(file, "Close");
  Log("Close", entry != nullptr ? PathOf(entry->node) : "");
  if (entry == nullptr) return DOSFALSE;
  entry->open = false;
  return DOSTRUE;
}

// ---------------------------------------------------------------------------------------
// Libraries and output

Library* FakePlatform::OpenLibrary(const char* name, ULONG version) {
  Log("OpenLibrary", name);
  if (fail_open_library_ || !SameNameIgnoringCase(name, TarvoLibraryName)) return nullptr;
  Library* base = LibraryBase();
  if (base->lib_Version < version) return nullptr;
  // Each successful open hands out the same base, so the count is what lets CloseLibrary notice
  // one close too many.
  ++open_libraries_;
  return base;
}

void FakePlatform::CloseLibrary(Library* library) {
  Log("CloseLibrary", library != nullptr && library->lib_IdString ? library->lib_IdString : "");
  if (library != LibraryBase() || open_libraries_ == 0) {
    misuse_.push_back("CloseLibrary of a library that is not open");
    return;
  }
  --open_libraries_;
}

void FakePlatform::WriteOutput(const char* data, std::size_t length) {
  out.append(data, length);
  // Counts calls, not bytes, so a test can see how output was grouped.
  ++writes;
}

void FakePlatform::WriteError(const char* data, std::size_t length) {
  err.append(data, length);
}

LONG FakePlatform::IoErr() {
  return io_err_;
}

}  // namespace brix_test
