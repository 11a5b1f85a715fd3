// One file download of the run at a time, into a local file, and the wait for its end.
#pragma once

enum class DownloadEnd {
    Finished,  // the transfer ended by itself; HttpDownLen tells whether it succeeded
    Cancelled, // the player confirmed cancel
    GivenUp,   // stalled: released by the stall rule
};

// Opens HttpDownLoad for szHttpServer and szHttpPath into fileName, with HttpDownLen and the
// file bar's counter reset. False when it cannot be opened.
bool StartDownload(const char* fileName);

// Pumps messages until HttpDownLoad has ended or the player has cancelled. A transfer that has
// been idle for more than 10 timer ticks and has received nothing for more than 10 seconds is
// released and given up.
DownloadEnd WaitForDownload();
