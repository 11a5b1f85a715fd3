// platform-probe: a small command-line front of the platform layer for the end-to-end harness
// tests (and for looking at the terminal panel by hand).
//   platform-probe regset ROOT KEY NAME TEXT     RegSetString; ROOT is HKEY_LOCAL_MACHINE or
//                                               HKEY_CURRENT_USER
//   platform-probe regget ROOT KEY NAME          prints the value; status 1 when missing
//   platform-probe box CAPTION TEXT ok|yesno     MessageBox; prints the result (1, 6 or 7)
//   platform-probe dialog [STEPS]                the setup-dialog panel with two bars moved by a
//                                               timer; a close request (Ctrl-C, Esc, SIGINT,
//                                               SIGTERM) asks "Do you wish to cancel?" and
//                                               prints "cancelled" on Yes; prints "done" at the
//                                               end of the steps
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Matches the full name, case included. On false, root is left as it was, so a caller must test
// the result before using it.
bool ParseRoot(const char* text, plat::RegRoot& root) {
    if (std::strcmp(text, "HKEY_LOCAL_MACHINE") == 0) {
        root = plat::RegRoot::LocalMachine;
        return true;
    }
    if (std::strcmp(text, "HKEY_CURRENT_USER") == 0) {
        root = plat::RegRoot::CurrentUser;
        return true;
    }
    return false;
}

// Status 2 marks a wrong command line, apart from the 1 that regset and regget return on failure.
int Usage() {
    std::fprintf(stderr, "usage: platform-probe regset ROOT KEY NAME TEXT | regget ROOT KEY NAME"
                         " | box CAPTION TEXT ok|yesno | dialog [STEPS]\n");
    return 2;
}

// State shared by the two window procedures and the loop in RunDialog: g_quit ends the loop,
// g_cancelled picks the word printed. g_step counts timer messages, and g_steps must stay above
// zero because MainProc divides by it.
bool g_quit = false;
bool g_cancelled = false;
int g_step = 0;
int g_steps = 50;

plat::LResult DialogProc(plat::Window dialog, std::uint32_t message, plat::WParam wParam,
                         plat::LParam) {
    if (message == plat::kMsgClose) {
        if (plat::MessageBox(nullptr, "Do you wish to cancel installation?",
                             "Varnholt installation",
                             plat::kMbYesNo | plat::kMbIconQuestion) == plat::kIdYes) {
            // Once the dialog is gone, MainProc's IsWindow test fails and later timer messages no
            // longer advance the steps.
            plat::DestroyWindow(dialog);
            g_cancelled = true;
            g_quit = true;
            return 0;
        }
        // A nonzero result tells the caller that the close request was handled, so the dialog
        // stays open after No.
        return 1;
    }
    if (message == plat::kMsgCommand && wParam == plat::WParam(plat::kIdCancel)) {
        // The cancel command is turned into a close request, so both ways out ask the same
        // question. SendMessage calls the procedure directly, without the queue.
        plat::SendMessage(dialog, plat::kMsgClose, 0, 0);
    }
    return 0;
}

plat::Window g_dialog = nullptr;

// Drives the progress display: each timer message is one step and redraws the texts and both bars.
// Everything else, including a timer message after the dialog has gone, gets the default handling.
plat::LResult MainProc(plat::Window window, std::uint32_t message, plat::WParam wParam,
                       plat::LParam lParam) {
    if (message == plat::kMsgTimer && plat::IsWindow(g_dialog)) {
        ++g_step;
        int full = plat::ClientWidth(g_dialog) - 12;
        char text[64];
        std::snprintf(text, sizeof text, "[%d/%d]", g_step, g_steps);
        plat::SetDlgItemText(g_dialog, 1003, text);
        // Multiplied before dividing: step 25 of 50 gives 2500 / 50 = 50, while 25 / 50 alone
        // would be 0 in integers.
        std::snprintf(text, sizeof text, "%d %%", g_step * 100 / g_steps);
        plat::SetDlgItemText(g_dialog, 1006, text);
        std::snprintf(text, sizeof text, "Installing : data\\file%d.bmp", g_step);
        plat::SetDlgItemText(g_dialog, 1002, text);
        plat::SetDlgItemText(g_dialog, 1001, (g_step % 2) ? "50 %" : "100 %");
        // The total bar grows with the step. With a client width of 310, full is 298, and step 25
        // of 50 draws 149.
        plat::DrawBitmapStrip(g_dialog, 139, 8, 185, full * g_step / g_steps, 10);
        // The second bar only alternates: half width on odd steps, full width on even ones, in
        // line with the text of control 1001.
        plat::DrawBitmapStrip(g_dialog, 139, 8, 219, (g_step % 2) ? full / 2 : full, 10);
        // Checked after drawing, so the last step is shown at 100 % before the loop ends.
        if (g_step >= g_steps) g_quit = true;
        return 0;
    }
    return plat::DefaultWindowProc(window, message, wParam, lParam);
}

int RunDialog(int steps) {
    // Zero and negative counts fall back to 50. That includes text that is not a number, for which
    // atoi gives 0.
    g_steps = steps > 0 ? steps : 50;
    // Controls with id 0 hold fixed text; the others are rewritten by MainProc through their ids.
    // The 6 in the template below must match the number of entries.
    static const plat::DialogControl controls[] = {{0, "Install in progress."}, {1003, "[1/100]"},
                                                   {0, "Total install :"},      {1006, "0 %"},
                                                   {1002, "Readying update"},   {1001, "0 %"}};
    plat::DialogTemplate tmpl{103, "Varnholt installation", controls, 6};
    plat::RegisterWindowClass(plat::WindowClass{"PROBE", MainProc, 0, 0});
    plat::Window main = plat::CreateTopWindow("PROBE", "probe", 320, 240);
    g_dialog = plat::CreateModelessDialog(tmpl, DialogProc);
    plat::ResizeAndShow(g_dialog, 316, 270);
    // Started after g_dialog is set, so the first tick finds the dialog. At 100 ms a step, the
    // default 50 steps take about five seconds.
    plat::SetTimer(main, 1, 100);
    while (!g_quit) {
        plat::WaitMessage();
        plat::Message m;
        // Takes at most 20 messages before g_quit is looked at again. The limit is tested first,
        // since PeekMessage removes the message it returns and a 21st would be lost.
        for (int i = 0; i < 20 && plat::PeekMessage(m); ++i) plat::DispatchMessage(m);
    }
    // The exit status is 0 in both cases, so the printed word is what tells a cancel from a
    // finished run.
    std::printf("%s\n", g_cancelled ? "cancelled" : "done");
    return 0;
}

} // namespace

// Each command needs its exact argument count; a mismatch, an unknown command or a bad ROOT falls
// through to Usage.
int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const char* command = argv[1];
    // Has no value until ParseRoot succeeds. The && order below ensures that it is read only after
    // that.
    plat::RegRoot root;
    if (std::strcmp(command, "regset") == 0 && argc == 6 && ParseRoot(argv[2], root)) {
        return plat::RegSetString(root, argv[3], argv[4], argv[5]) ? 0 : 1;
    }
    if (std::strcmp(command, "regget") == 0 && argc == 5 && ParseRoot(argv[2], root)) {
        char text[4096];
        if (!plat::RegGetString(root, argv[3], argv[4], text, sizeof text)) return 1;
        std::printf("%s\n", text);
        return 0;
    }
    if (std::strcmp(command, "box") == 0 && argc == 5) {
        // Any word other than "yesno" gives the OK box.
        unsigned flags = std::strcmp(argv[4], "yesno") == 0
                             ? plat::kMbYesNo | plat::kMbIconQuestion
                             : plat::kMbOk | plat::kMbIconInformation;
        // The command line has the caption first, but MessageBox takes the text first, hence
        // argv[3] before argv[2].
        std::printf("%d\n", plat::MessageBox(nullptr, argv[3], argv[2], flags));
        return 0;
    }
    if (std::strcmp(command, "dialog") == 0 && argc <= 3) {
        return RunDialog(argc == 3 ? std::atoi(argv[2]) : 50);
    }
    return Usage();
}
