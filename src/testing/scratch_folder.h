#ifndef ADD_ENTRY_TESTING_SCRATCH_FOLDER_H_
#define ADD_ENTRY_TESTING_SCRATCH_FOLDER_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace add_entry {

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes away.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "add-entry-test-XXXXXX")
            .string();
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string at(const std::string& name) const { return path_ + "/" + name; }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(at(name), std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream file(at(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  // The names in the folder `name`, hidden ones included.
  std::set<std::string> list(const std::string& name) const {
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(at(name))) {
      names.insert(item.path().filename().string());
    }
    return names;
  }

 private:
  std::string path_;
};

}  // namespace add_entry

#endif  // ADD_ENTRY_TESTING_SCRATCH_FOLDER_H_
