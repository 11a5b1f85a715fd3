// A file made whole under a temporary name beside its target and moved over the target only once
// it is complete, so that a failed write, a full disk or a kill at any moment leaves the old file
// byte for byte. The part's name is fixed (the target's name and a suffix, kSuffix unless the
// writer names its own): a part left behind by a killed run is truncated and reused by the next
// write of the same target.
#pragma once

#include "platform/files.h"

#include <string>

namespace plat {

class PartFile {
  public:
    static constexpr char kSuffix[] = "~new";

    explicit PartFile(const char* target, const char* suffix = kSuffix);
    // Removes the part unless it was committed.
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // False when the target cannot be replaced: it is read-only or a folder, as a write straight
    // to it would fail.
    bool Replaceable() const;
    // The part, opened for writing (created or truncated) and owned by this object; null when
    // the target is not replaceable or the part cannot be created.
    plat::File Create();
    // Closes the part opened by Create; false when it was not open.
    bool Close();
    // The part's path, for writers that open it themselves or change it once written.
    const char* Path() const { return part_.c_str(); }
    // Closes the part and moves it over the target. False when that fails (the part is removed
    // when this object goes, as an uncommitted one is).
    bool Commit();

  private:
    std::string target_;
    std::string part_;
    FileHandle file_;
    bool committed_ = false;
};

} // namespace plat
