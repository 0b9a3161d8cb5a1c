/*
 * Serves a FUSE file system from inside the test process. The code reads kernel requests from
 * /dev/fuse and writes replies back by hand. mount opens the device, mounts it, and starts a
 * detached thread running serve. serve reads one request at a time and hands it to answer, which
 * runs under the same mutex that set and count take from the test's thread. Node ids are given out
 * on first mention and never reused, so a removed folder still maps to its path.
 */
#include "tests/support/fuse_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace qmrt::testing {

// The folders, and the nodes the kernel was told of: node n is nodes[n - 1],
// the root first.
struct FuseFolders::State {
  // A path below the root, and whether it is a folder; files only ever exist as names in their
  // folder.
  struct Node {
    std::string path;
    bool folder = false;
  };
  std::mutex lock;
  // The folders by path relative to the root; the root "" is there from the start.
  std::map<std::string, Folder> folders{{"", Folder{}}};
  std::vector<Node> nodes{{"", true}};
  // The kernel's root id is 1, so node id n sits at nodes[n - 1].
  std::map<std::string, uint64_t> node_of_path{{"", FUSE_ROOT_ID}};
  int device = -1;
  // The process's own ids own every node and are also given to the kernel as the mount's owner.
  uid_t uid = getuid();
  gid_t gid = getgid();

  static std::string child(const std::string& folder, const std::string& name) {
    // For example, child("", "x") is "x" and child("a", "x") is "a/x".
    return folder.empty() ? name : folder + "/" + name;
  }
  static std::string parent(const std::string& path) {
    size_t slash = path.rfind('/');
    // For example, parent("a/b") is "a" and parent("a") is "".
    return slash == std::string::npos ? "" : path.substr(0, slash);
  }

  uint64_t node(const std::string& path, bool folder) {
    // A new path gets the next id, which then indexes its own entry. For example, with only the
    // root known, the first new path gets 2 and sits at nodes[1].
    auto [it, added] = node_of_path.emplace(path, nodes.size() + 1);
    if (added) nodes.push_back({path, folder});
    return it->second;
  }

  fuse_attr attributes(uint64_t id) {
    const Node& n = nodes[id - 1];
    fuse_attr a{};
    a.ino = id;
    // Fixed times keep every node's attributes the same from run to run.
    a.mtime = a.atime = a.ctime = 1'600'000'000;
    a.mode = n.folder ? S_IFDIR | 0755 : S_IFREG | 0644;
    // A file system that counts no links counts none for files either.
    auto holder = folders.find(parent(n.path));
    // A folder reports its own links. A file reports 0 when its folder has links 0, and 1
    // otherwise.
    a.nlink = n.folder ? folders[n.path].links : holder != folders.end() && holder->second.links == 0 ? 0 : 1;
    a.uid = uid;
    a.gid = gid;
    a.blksize = 4096;
    return a;
  }

  // A folder's entries in listing order: name, node, whether a folder.
  struct Entry {
    std::string name;
    uint64_t id;
    bool folder;
  };
  // The listing order is ".", "..", subfolders in the map's sorted order, then files in the given
  // order. READDIR offsets index this list. Listing also gives a node id to each entry.
  std::vector<Entry> entries(const std::string& path) {
    std::vector<Entry> list;
    const Folder& f = folders[path];
    if (f.dots) {
      list.push_back({".", node(path, true), true});
      list.push_back({"..", node(parent(path), true), true});
    }
    for (const auto& [other, unused] : folders)
      if (!other.empty() && parent(other) == path)
        list.push_back({other.substr(path.empty() ? 0 : path.size() + 1), node(other, true), true});
    for (const std::string& name : f.names) list.push_back({name, node(child(path, name), false), false});
    return list;
  }

  void reply(const fuse_in_header& in, int error, const void* body = nullptr, size_t size = 0) {
    // A reply carries a negative errno, or 0 for success, in its header.
    fuse_out_header out{static_cast<uint32_t>(sizeof out + size), -error, in.unique};
    iovec parts[2] = {{&out, sizeof out}, {const_cast<void*>(body), size}};
    // A request the kernel gave up meanwhile (its caller interrupted) takes no answer.
    (void)!writev(device, parts, size ? 2 : 1);
  }

  // One request; false once the file system is to stop.
  bool answer(const fuse_in_header& in, const char* body) {
    std::lock_guard<std::mutex> hold(lock);
    // FUSE_INIT is exempt because it names no node of ours.
    if (in.nodeid > nodes.size() && in.opcode != FUSE_INIT) {
      reply(in, ENOENT);
      return true;
    }
    // Node 0 has no entry; reading nodes[-1] would go out of range.
    const Node node_asked = in.nodeid ? nodes[in.nodeid - 1] : Node{};
    // A folder removed is asked no more of (the kernel may still ask).
    bool asks_folder = in.opcode == FUSE_LOOKUP || in.opcode == FUSE_GETATTR || in.opcode == FUSE_OPENDIR ||
                       in.opcode == FUSE_READDIR || in.opcode == FUSE_UNLINK || in.opcode == FUSE_RMDIR;
    if (asks_folder && node_asked.folder && !folders.count(node_asked.path)) {
      reply(in, ENOENT);
      return true;
    }
    switch (in.opcode) {
      case FUSE_INIT: {
        const auto* init = reinterpret_cast<const fuse_init_in*>(body);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = FUSE_KERNEL_MINOR_VERSION;
        out.max_readahead = init->max_readahead;
        out.max_write = 4096;
        out.time_gran = 1;
        reply(in, 0, &out, sizeof out);
        return true;
      }
      case FUSE_LOOKUP: {
        // A lookup's body is the name, ended by a NUL.
        std::string path = child(node_asked.path, body);
        bool folder = folders.count(path) != 0;
        const auto& names = folders[node_asked.path].names;
        if (!folder && std::find(names.begin(), names.end(), std::string(body)) == names.end()) {
          reply(in, ENOENT);
          return true;
        }
        fuse_entry_out out{};
        out.nodeid = node(path, folder);
        out.generation = 1;
        // A vanishing folder is cached for 0 seconds, so each use of its name asks again;
        // everything else is cached for an hour.
        out.entry_valid = out.attr_valid = folder && folders[path].vanishes ? 0 : 3600;
        out.attr = attributes(out.nodeid);
        reply(in, 0, &out, sizeof out);
        return true;
      }
      case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr_valid = node_asked.folder && folders[node_asked.path].vanishes ? 0 : 3600;
        out.attr = attributes(in.nodeid);
        reply(in, 0, &out, sizeof out);
        return true;
      }
      case FUSE_OPEN:
      case FUSE_OPENDIR: {
        fuse_open_out out{};
        reply(in, 0, &out, sizeof out);
        return true;
      }
      case FUSE_READDIR: {
        const auto* read = reinterpret_cast<const fuse_read_in*>(body);
        // The first reading removes the folder and every folder below it, then fails with ENOENT.
        if (folders[node_asked.path].vanishes) {
          const std::string below = node_asked.path + "/";
          std::erase_if(folders, [&](const auto& f) {
            return f.first == node_asked.path || f.first.starts_with(below);
          });
          reply(in, ENOENT);
          return true;
        }
        const Folder& f = folders[node_asked.path];
        std::vector<Entry> list = entries(node_asked.path);
        std::vector<char> out;
        // The offset indexes the listing, and each record's offset is i + 1, so the next read
        // resumes after it. For example, offset 2 starts at the third entry.
        for (size_t i = read->offset;; ++i) {
          // A read that reaches fail_after with records in hand returns them. The next read starts
          // at fail_after and fails. For example, with fail_after 3 the first read gives three
          // entries and the second gives `failure`.
          if (i >= f.fail_after) {
            if (out.empty()) {
              reply(in, f.failure);
              return true;
            }
            break;
          }
          if (i >= list.size()) break;
          const Entry& e = list[i];
          // A record is the header plus the name, padded to 8 bytes. For example, "ab" takes 24 +
          // 2 = 26 bytes, rounded up to 32.
          size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + e.name.size());
          // Records that do not fit the kernel's buffer are left for the next read, which starts
          // at their offset.
          if (out.size() + size > read->size) break;
          size_t at = out.size();
          out.resize(at + size);
          fuse_dirent d;
          // Only the listing shows 0; a lookup still gives the file its own node.
          d.ino = !e.folder && f.unnumbered.count(e.name) ? 0 : e.id;
          d.off = i + 1;
          d.namelen = static_cast<uint32_t>(e.name.size());
          d.type = e.folder ? DT_DIR : DT_REG;
          // Only the header part before the name is copied; the padding keeps the zeros from
          // resize.
          std::memcpy(out.data() + at, &d, FUSE_NAME_OFFSET);
          std::memcpy(out.data() + at + FUSE_NAME_OFFSET, e.name.data(), e.name.size());
        }
        reply(in, 0, out.data(), out.size());
        return true;
      }
      case FUSE_UNLINK: {
        auto& names = folders[node_asked.path].names;
        auto it = std::find(names.begin(), names.end(), std::string(body));
        if (it == names.end()) {
          // A name that is a subfolder answers EISDIR, as unlinking a folder does.
          reply(in, folders.count(child(node_asked.path, body)) ? EISDIR : ENOENT);
          return true;
        }
        names.erase(it);
        reply(in, 0);
        return true;
      }
      case FUSE_RMDIR: {
        std::string path = child(node_asked.path, body);
        auto it = folders.find(path);
        if (it == folders.end()) {
          reply(in, ENOENT);
          return true;
        }
        bool holds = !it->second.names.empty();
        // A folder with files or subfolders is not empty.
        for (const auto& [other, unused] : folders) holds = holds || (!other.empty() && parent(other) == path);
        if (holds) {
          reply(in, ENOTEMPTY);
          return true;
        }
        // The node stays, and later requests on it get ENOENT from the check for removed folders.
        folders.erase(it);
        reply(in, 0);
        return true;
      }
      case FUSE_STATFS: {
        fuse_statfs_out out{};
        out.st.bsize = out.st.frsize = 4096;
        out.st.namelen = 255;
        reply(in, 0, &out, sizeof out);
        return true;
      }
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR:
      case FUSE_FLUSH:
        reply(in, 0);
        return true;
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
        return true;  // no answer is awaited
      case FUSE_DESTROY:
        reply(in, 0);
        // DESTROY is answered, then serving stops.
        return false;
      default:  // the kernel remembers what a file system does not do
        reply(in, ENOSYS);
        return true;
    }
  }

  void serve() {
    // The kernel refuses to read into a buffer smaller than FUSE_MIN_READ_BUFFER; the extra room
    // holds a write of up to 64 KiB.
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 65536);
    for (;;) {
      ssize_t n = read(device, buffer.data(), buffer.size());
      // These errors are retried rather than taken as an unmount.
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
      if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) break;  // unmounted
      const auto* in = reinterpret_cast<const fuse_in_header*>(buffer.data());
      if (!answer(*in, buffer.data() + sizeof *in)) break;
    }
    // The device is closed here once serving ends.
    close(device);
  }
};

// The detached thread keeps its own share of the state, so the state outlives this object for as
// long as the thread runs.
FuseFolders::FuseFolders() : state_(std::make_shared<State>()) {}

// A mounted file system is detached lazily, even if it is busy. A device that was opened but never
// mounted is closed here instead, since no thread serves it.
FuseFolders::~FuseFolders() {
  // The thread ends with the file system (its reading of the device fails
  // once nothing is mounted), or with the process.
  if (!where_.empty())
    umount2(where_.c_str(), MNT_DETACH);
  else if (state_->device >= 0)
    close(state_->device);
}

std::string FuseFolders::mount(const std::string& where) {
  // O_CLOEXEC keeps programs that are exec'd from holding the device open.
  int device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device < 0) return std::string("skip: no /dev/fuse (") + strerror(errno) + ")";
  state_->device = device;
  // The mount reads requests from this descriptor. rootmode=40000 makes the root a folder, and
  // allow_other lets processes of other users use the files.
  std::string options = "fd=" + std::to_string(device) +
                        ",rootmode=40000,user_id=" + std::to_string(state_->uid) +
                        ",group_id=" + std::to_string(state_->gid) + ",allow_other";
  if (::mount("qel-test", where.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return std::string("skip: no FUSE file system can be mounted here (") + strerror(errno) + ")";
  // where_ is set only after the mount succeeded, so the destructor unmounts only what was
  // mounted.
  where_ = where;
  std::thread([state = state_] { state->serve(); }).detach();
  return "";
}

void FuseFolders::set(const std::string& path, Folder folder) {
  std::lock_guard<std::mutex> hold(state_->lock);
  // The whole Folder is replaced, its names included; nodes are only given out when the kernel
  // asks.
  state_->folders[path] = std::move(folder);
}

std::optional<size_t> FuseFolders::count(const std::string& path) {
  std::lock_guard<std::mutex> hold(state_->lock);
  // A folder that was never set, was removed or has vanished gives nullopt.
  if (!state_->folders.count(path)) return std::nullopt;
  size_t n = 0;
  // "." and ".." are not counted; listing gives node ids to any entries that have none yet.
  for (const State::Entry& e : state_->entries(path)) n += e.name != "." && e.name != "..";
  return n;
}

}  // namespace qmrt::testing
