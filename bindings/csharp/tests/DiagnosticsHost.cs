// The binding's diagnostics helper against the library and kxsim:
//   DiagnosticsHost.exe
// Enables KXDiagnostics, connects (KX_PORTS points at the simulator), sends
// the game to the background and back (the host prints "set_background N",
// the reader "Z4!", "Y1" and "Z5!"), closes, and checks that every line was
// queued with its exact text and handed on by DispatchPending on this thread.
// Nothing may reach standard output meanwhile (the script checks). Exits 1
// with the reason on failure.

using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Threading;
using KX;

static class DiagnosticsHost
{
    static readonly List<string> queued = new List<string>();
    static int mainThread;

    // Waits until a dispatched line equals `line`.
    static bool WaitFor(string line)
    {
        Stopwatch clock = Stopwatch.StartNew();
        while (clock.Elapsed.TotalSeconds < 10)
        {
            KXDiagnostics.DispatchPending(text =>
            {
                if (Thread.CurrentThread.ManagedThreadId != mainThread) throw new Exception("dispatched off the main thread");
                queued.Add(text);
            });
            if (queued.Contains(line)) return true;
            Thread.Sleep(5);
        }
        return false;
    }

    static int Main()
    {
        mainThread = Thread.CurrentThread.ManagedThreadId;
        if (KXPlugin.Version() != "1.0.0")
        {
            Console.Error.WriteLine("FAIL version " + KXPlugin.Version());
            return 1;
        }
        KXPlugin.KXInit();
        KXDiagnostics.Enable();
        BikeState bike = new BikeState();
        KXPlugin.Connect(ref bike);
        string problem = null;
        if (bike.linkKind <= 0) problem = "no bike port; is KX_PORTS set?";
        KXPlugin.PS4SetBackground(true);
        if (problem == null && !WaitFor("Y1")) problem = "the reader's release lines never arrived";
        KXPlugin.PS4SetBackground(false);
        if (problem == null && !WaitFor("Z5!")) problem = "the reader's rediscovery line never arrived";
        KXPlugin.KXCloseBike();
        if (problem == null && !WaitFor("CloseBike")) problem = "CloseBike never arrived";
        KXDiagnostics.Disable();

        string all = string.Join("|", queued);
        string expected = "Connect bike|set_background 1|Z4!|Y1|set_background 0|Z5!";
        if (problem == null && !all.Contains(expected)) problem = "lines " + all + ", expected " + expected + " among them";
        if (problem != null)
        {
            Console.Error.WriteLine("FAIL " + problem);
            return 1;
        }
        Console.Error.WriteLine("diagnostics: " + all);
        return 0;
    }
}
