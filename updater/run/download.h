// One file download of the run at a time, into a local file, and the wait for its end.
#pragma once

#include <cstdint>

// A download judged as a whole.
enum class FetchEnd {
    Fetched,   // status 200 and the whole body it announced
    Empty,     // status 200 and a length of 0: complete, and empty
    Transport, // no connection, a stall, no reply or length, a short body, a length other than
               // expected: the network failed, and a new download may mend it
    Refused,   // the server answered with a status other than 200 (its page is not the file)
    Unsaved,   // the body could not be written to the file (a full disk): a new download
               // would fail the same way
    Cancelled, // the player confirmed cancel
};
struct FetchResult {
    FetchEnd end;
    char reason[160]; // why it was not fetched, in words a support desk can act on
};

// Downloads url into fileName and judges the transfer. expectedLength is the length the list
// gives; 0 accepts any.
FetchResult FetchFile(const char* url, const char* fileName, std::uint32_t expectedLength);
