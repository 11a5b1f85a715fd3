// One file download of the run at a time, into a local file, and the wait for its end.
#pragma once

#include <cstdint>

enum class DownloadEnd {
    Finished,  // the transfer ended by itself; HttpDownLen tells whether it succeeded
    Cancelled, // the player confirmed cancel
    GivenUp,   // stalled: released by the stall rule
};

// Opens HttpDownLoad for path on host into fileName, with HttpDownLen and the file bar's counter
// reset. False when it cannot be opened.
bool StartDownload(const char* host, const char* path, const char* fileName);

// Pumps messages until HttpDownLoad has ended or the player has cancelled. A transfer that has
// been idle for more than 10 timer ticks and has received nothing for more than 10 seconds is
// released and given up.
DownloadEnd WaitForDownload();

// A download judged as a whole.
enum class FetchEnd {
    Fetched,   // status 200 and the whole body it announced
    Empty,     // status 200 and a length of 0: complete, and empty
    Transport, // no connection, a stall, no reply or length, a short body, a length other than
               // expected: the network failed, and a new download may mend it
    Refused,   // the server answered with a status other than 200 (its page is not the file)
    Cancelled, // the player confirmed cancel
};
struct FetchResult {
    FetchEnd end;
    char reason[160]; // why it was not fetched, in words a support desk can act on
};

// Downloads url into fileName and judges the transfer. expectedLength is the length the list
// gives; 0 accepts any.
FetchResult FetchFile(const char* url, const char* fileName, std::uint32_t expectedLength);
