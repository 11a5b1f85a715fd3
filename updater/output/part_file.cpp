/*
 * Writes go to a separate file that a commit renames over the target, which keeps its old content
 * until then; without a successful commit, the destructor deletes that file.
 */
#include "updater/output/part_file.h"

PartFile::PartFile(const char* target) : target_(target), part_(target_ + kSuffix) {}

PartFile::~PartFile() {
    Close();
    if (!committed_) plat::DeleteFile(part_.c_str());
}

bool PartFile::Replaceable() const {
    std::uint32_t attributes = 0;
    // A target whose attributes cannot be read counts as replaceable.
    return !plat::GetAttributes(target_.c_str(), attributes) ||
           (attributes & (plat::kAttrReadOnly | plat::kAttrDirectory)) == 0;
}

plat::File PartFile::Create() {
    Close();
    if (!Replaceable()) return nullptr;
    file_ = plat::FileOpen(part_.c_str(), plat::OpenMode::Create);
    return file_;
}

bool PartFile::Close() {
    if (file_ == nullptr) return false;
    plat::FileClose(file_);
    file_ = nullptr;
    return true;
}

bool PartFile::Commit() {
    Close();
    committed_ = plat::MoveFile(part_.c_str(), target_.c_str());
    return committed_;
}
