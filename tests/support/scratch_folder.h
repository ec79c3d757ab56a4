// Folders that a test makes and removes again, with all that it left in them.
#ifndef QV_TESTS_SCRATCH_FOLDER_H
#define QV_TESTS_SCRATCH_FOLDER_H

#include <string>
#include <vector>

// Removes the folder (ending in "\") and everything below it, read-only files and folders
// deeper than MAX_PATH included.
void RemoveFolderTree(const std::string& folder);

// A fresh folder under the temporary folder, removed with its files at the end of the test.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // path ends in "\".
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }
  // A subfolder, made; ends in "\".
  std::string Sub(const std::string& name) const;
  // The names of the files in the folder, sorted.
  std::vector<std::string> Files() const;

 private:
  std::string path_;
};

#endif
