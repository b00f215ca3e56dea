// A small C# host that rides the simulator through the binding:
//   RideHost.exe RIDES
// Each ride: KXInit, connect, read ride data for a few seconds at 90 Hz, send
// a resistance level (10 + the ride's number), read a little more, close. Two
// rides in one process are what a Unity editor does across Play sessions.
// Exits 1 with the reason when a ride did not connect, move or reach the
// motion model.

using System;
using System.Diagnostics;
using System.Threading;
using KX;

static class RideHost
{
    static int Main(string[] args)
    {
        int rides = args.Length > 0 ? int.Parse(args[0]) : 2;
        Stopwatch clock = Stopwatch.StartNew();
        for (int ride = 1; ride <= rides; ride++)
        {
            string problem = Ride(ride, clock);
            if (problem != null)
            {
                Console.WriteLine("ride " + ride + ": FAIL " + problem);
                return 1;
            }
        }
        return 0;
    }

    static string Ride(int ride, Stopwatch clock)
    {
        KXPlugin.KXInit();
        KXPlugin.KXSetGameName("C# ride host");
        BikeState bike = new BikeState();
        KXPlugin.Connect(ref bike);
        if (bike.linkKind <= 0) return "no bike port (link kind " + bike.linkKind + "); is KX_PORTS set?";

        MotionInput input = new MotionInput();
        input.leanGain = 1f;
        input.turnLimit = 1f;
        input.maxTurn = 0.6f;
        input.minTurnFactor = 0.2f;
        input.worldScale = 1f;
        input.rideHeight = 1f;
        input.speedFactor = 1f;
        input.maxSpeed = 15f;
        input.maxClimbRate = 2f;
        input.groundDistance = 1f;
        input.normalY = 1f;
        input.hasNormal = true;
        input.surfaceMode = true;
        input.turnEnabled = true;
        MotionOutput output = new MotionOutput();

        double start = clock.Elapsed.TotalSeconds;
        double connectedAt = -1, resistanceAt = -1;
        int records = 0;
        float topSpeed = 0f;
        float previous = (float)start;
        while (true)
        {
            float now = (float)clock.Elapsed.TotalSeconds;
            if (now - start > 20) break;
            bool updated = KXPlugin.KXUpdateBike(ref bike, now);
            if (bike.connected && connectedAt < 0) connectedAt = now;
            if (updated && bike.connected) records++;
            topSpeed = Math.Max(topSpeed, bike.speed);

            input.pedalSpeed = bike.speed;
            input.deltaTime = Math.Min(Math.Max(now - previous, 1f / 90f), KXPlugin.MaxFrameTime);
            input.heading = output.heading;
            input.velocityX = output.velocityX;
            input.velocityZ = output.velocityZ;
            previous = now;
            KXPlugin.KXUpdateMotion(ref input, out output);

            if (connectedAt >= 0 && resistanceAt < 0 && now - connectedAt > 2.5 && bike.speed > 2f)
            {
                KXPlugin.KXSetResistance((byte)(10 + ride));
                resistanceAt = now;
            }
            if (resistanceAt >= 0 && now - resistanceAt > 0.5) break;
            Thread.Sleep(11);
        }
        KXPlugin.KXCloseBike();

        Console.WriteLine("ride " + ride + ": link " + bike.Link + ", connected after " +
            (connectedAt < 0 ? "never" : (connectedAt - start).ToString("F2") + " s") + ", " + records +
            " records, top speed " + topSpeed.ToString("F2") + " (" + (topSpeed / KXPlugin.UnitsPerRevolution * 60f).ToString("F0") +
            " rpm), motion speed " + output.speed.ToString("F2") + ", bike " + KXPlugin.SenderString(bike.Identity));
        if (connectedAt < 0) return "the bike never connected";
        if (records < 10) return "only " + records + " records";
        if (!(topSpeed > 2f)) return "the speed never rose";
        if (!(output.speed > 1f)) return "the motion model did not move";
        if (resistanceAt < 0) return "never got to send the resistance";
        return null;
    }
}
