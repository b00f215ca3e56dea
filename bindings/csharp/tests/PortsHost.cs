// KX_PORTS set by the host itself, as the Unity sample's rider does in the
// Editor: Environment.SetEnvironmentVariable before KXConnectBike.
//   PortsHost.exe PORTS     (started without KX_PORTS; PORTS from kxsim)
// Connects once with KX_PORTS empty (nothing may be found), then with PORTS:
// the simulator's bike must be found. Exits 1 with the reason on failure.

using System;
using KX;

static class PortsHost
{
    static int Main(string[] args)
    {
        if (args.Length != 1 || Environment.GetEnvironmentVariable("KX_PORTS") != null)
        {
            Console.Error.WriteLine("usage: PortsHost.exe PORTS, started without KX_PORTS");
            return 2;
        }
        KXPlugin.KXInit();
        BikeState bike = new BikeState();
        Environment.SetEnvironmentVariable("KX_PORTS", "");
        KXPlugin.Connect(ref bike);
        if (bike.linkKind > 0)
        {
            Console.Error.WriteLine("FAIL a port was found with KX_PORTS empty: link kind " + bike.linkKind);
            return 1;
        }
        Environment.SetEnvironmentVariable("KX_PORTS", args[0]);
        KXPlugin.Connect(ref bike);
        KXPlugin.KXCloseBike();
        if (bike.linkKind != (int)LinkKind.TildeSerial)
        {
            Console.Error.WriteLine("FAIL KX_PORTS set at run time did not reach discovery: link kind " + bike.linkKind);
            return 1;
        }
        return 0;
    }
}
