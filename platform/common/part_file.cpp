/*
 * Writes a file under a temporary name beside its target and moves it over the target on Commit.
 * Without a successful Commit, the destructor deletes the part file.
 */
#include "platform/part_file.h"

namespace plat {

PartFile::PartFile(const char* target, const char* suffix)
    : target_(target), part_(target_ + suffix) {}

PartFile::~PartFile() {
    Close();
    if (!committed_) DeleteFile(part_.c_str());
}

bool PartFile::Replaceable() const {
    std::uint32_t attributes = 0;
    // A target whose attributes cannot be read, such as a missing one, counts as replaceable.
    return !GetAttributes(target_.c_str(), attributes) ||
           (attributes & (kAttrReadOnly | kAttrDirectory)) == 0;
}

File PartFile::Create() {
    Close();
    if (!Replaceable()) return nullptr;
    file_.reset(FileOpen(part_.c_str(), OpenMode::Create));
    return file_.get();
}

bool PartFile::Close() {
    if (!file_) return false;
    file_.reset();
    return true;
}

bool PartFile::Commit() {
    Close();
    committed_ = MoveFile(part_.c_str(), target_.c_str());
    return committed_;
}

} // namespace plat
