// KXDiagnostics as Unity builds it (UNITY_2018_1_OR_NEWER, against the
// UnityEngine stand-in): a player that quits without closing the bike stops
// the library calling into the shutting-down runtime.
//   QuitHost.exe        (KX_PORTS empty: discovery finds nothing and says so)
// Enables KXDiagnostics, raises Application.quitting, then connects: the
// library's "Connect bike" must reach standard output again (the script
// checks) and nothing may be queued. Exits 1 with the reason on failure.

using System;
using KX;

static class QuitHost
{
    static int Main()
    {
        KXPlugin.KXInit();
        KXDiagnostics.Enable();
        UnityEngine.Application.Quit();
        BikeState bike = new BikeState();
        KXPlugin.Connect(ref bike);
        Console.Out.Flush();
        string line;
        if (KXDiagnostics.TryDequeue(out line))
        {
            Console.Error.WriteLine("FAIL still queued after Application.quitting: " + line.TrimEnd());
            return 1;
        }
        // Enabling again after a quit (the Editor's next Play) registers again.
        KXDiagnostics.Enable();
        KXPlugin.Connect(ref bike);
        bool queued = KXDiagnostics.TryDequeue(out line);
        KXDiagnostics.Disable();
        if (!queued)
        {
            Console.Error.WriteLine("FAIL nothing queued after enabling again");
            return 1;
        }
        return 0;
    }
}
