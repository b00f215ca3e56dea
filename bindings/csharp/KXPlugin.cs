// C# binding of the KXPlugin native library for Unity and .NET hosts.
//
// Declares every export of KXPlugin.h with P/Invoke and the records that cross
// the boundary with the same fields, in the same order, at the same offsets.
// Compile with unsafe code allowed (the Unity package's assembly definition
// does): the records hold their byte arrays inline, as the C header does, so
// the per-frame calls copy no arrays and allocate nothing.
//
// Call every export from one thread (Unity's main thread). The text results
// point to buffers the library owns and overwrites on the next call of the same
// export: the helpers below copy them into managed strings, and the raw
// declarations return IntPtr so that the marshaller never tries to free them.

using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;
#if UNITY_5_3_OR_NEWER
using AOT;
#endif

namespace KX
{
    /// <summary>Kind of bike link that port discovery found, reported in <see cref="BikeState.linkKind"/>.</summary>
    public enum LinkKind
    {
        /// <summary>Wired bike that streams 22-byte frames (adapter "USB Serial Port").</summary>
        TildeSerial = 1,
        /// <summary>BLE dongle: a wireless bike is reached through it.</summary>
        BleDongle = 2,
        /// <summary>Wired bike that speaks the 0xA0 message protocol (adapter "Prolific USB-to-Serial Comm Port").</summary>
        CommandSerial = 3,
        /// <summary>No bike port was found, or it could not be opened.</summary>
        NotFound = -1,
        /// <summary>No bike port, but another Bluetooth Low Energy adapter is present.</summary>
        OtherBleAdapter = -2,
    }

    /// <summary>Bluetooth device address of a wireless bike, six bytes in the dongle's byte order.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public unsafe struct BikeAddress
    {
        /// <summary>The six address bytes, in the order <see cref="KXPlugin.SenderString(BikeAddress)"/> prints them.</summary>
        public fixed byte bytes[6];

        /// <summary>Makes an address from six bytes in dongle order.</summary>
        public static BikeAddress FromBytes(byte b0, byte b1, byte b2, byte b3, byte b4, byte b5)
        {
            BikeAddress a = new BikeAddress();
            a.bytes[0] = b0;
            a.bytes[1] = b1;
            a.bytes[2] = b2;
            a.bytes[3] = b3;
            a.bytes[4] = b4;
            a.bytes[5] = b5;
            return a;
        }

        /// <summary>Byte <paramref name="index"/> (0 to 5) of the address.</summary>
        public byte this[int index]
        {
            get
            {
                if (index < 0 || index >= 6) throw new ArgumentOutOfRangeException("index");
                fixed (byte* p = bytes) return p[index];
            }
        }
    }

    /// <summary>The bike's 22-byte identity record (LFID), copied unchanged from the bike.</summary>
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public unsafe struct LfidRecord
    {
        /// <summary>Bytes 0 to 15; byte 0 non-zero means an LFID is present.</summary>
        public fixed byte bytes[16];
        /// <summary>The 32-bit word at offset 16.</summary>
        public uint word;
        /// <summary>The 16-bit word at offset 20.</summary>
        public ushort halfWord;

        /// <summary>True once the bike has reported its LFID.</summary>
        public bool IsPresent
        {
            get { fixed (byte* p = bytes) return p[0] != 0; }
        }

        /// <summary>Byte <paramref name="index"/> (0 to 15) of the record.</summary>
        public byte Byte(int index)
        {
            if (index < 0 || index >= 16) throw new ArgumentOutOfRangeException("index");
            fixed (byte* p = bytes) return p[index];
        }
    }

    /// <summary>
    /// The ride data of one bike. Allocate one, pass it by <c>ref</c> to <see cref="KXPlugin.KXConnectBike(ref BikeState, IntPtr, bool, bool, bool)"/>
    /// and to every <see cref="KXPlugin.KXUpdateBike"/>, and read it between the calls.
    /// </summary>
    [StructLayout(LayoutKind.Sequential)]
    public unsafe struct BikeState
    {
        /// <summary>Host time in seconds (the time you pass to KXUpdateBike) of the last decoded sensor record.</summary>
        public float recordTime;
        /// <summary>Host time in seconds of the last heart pulse.</summary>
        public float pulseTime;
        /// <summary>Heart rate in beats per minute, smoothed.</summary>
        public float heartRate;
        /// <summary>Analog reading in volts; -1 until a record carries it.</summary>
        public float voltage;
        /// <summary>Signed speed in units per second; one crank revolution counts as 6.462 units.</summary>
        public float speed;
        /// <summary>Firmware update: 0 none, between 0 and 1 running, 1 done, -1 failed.</summary>
        public float updateProgress;
        /// <summary>Raw crank counter in eighths of a revolution; it wraps.</summary>
        public int crankCount;
        /// <summary>Raw 12-bit analog input; -1 until a record carries it.</summary>
        public int analogInput;
        /// <summary>The <see cref="LinkKind"/> that discovery returned, as an int.</summary>
        public int linkKind;
        /// <summary>Hardware type of the bike (1, 2 or 3; 16, 17 or 18 for a standard device, see
        /// <see cref="KXPlugin.HardwareFitnessMachine"/>); -1 while unknown.</summary>
        public int hardwareType;
        /// <summary>Firmware version a wireless bike reports; -1 while unknown.</summary>
        public int firmwareVersion;
        /// <summary>Bike button 0 is pressed.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool button0;
        /// <summary>Bike button 1 is pressed.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool button1;
        /// <summary>Bike button 2 is pressed.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool button2;
        /// <summary>Bike button 3 is pressed.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool button3;
        /// <summary>Bike button 4 is pressed.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool button4;
        /// <summary>Bike button 5 is pressed.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool button5;
        /// <summary>Bike button 6 is pressed.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool button6;
        /// <summary>Bike button 7 is pressed.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool button7;
        /// <summary>Bike button 8 is pressed.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool button8;
        /// <summary>Bike button 9 is pressed.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool button9;
        /// <summary>True while the bike is connected and its records are decoded.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool connected;
        /// <summary>Address of the wireless bike that last identified itself (see <see cref="Identity"/>).</summary>
        public fixed byte identity[6];

        /// <summary>The link kind as the enum.</summary>
        public LinkKind Link
        {
            get { return (LinkKind)linkKind; }
        }

        /// <summary>Cadence in revolutions per minute, derived from <see cref="speed"/>.</summary>
        public float CadenceRpm
        {
            get { return speed / KXPlugin.UnitsPerRevolution * 60.0f; }
        }

        /// <summary>The identity bytes as a <see cref="BikeAddress"/>.</summary>
        public BikeAddress Identity
        {
            get
            {
                fixed (byte* p = identity) return BikeAddress.FromBytes(p[0], p[1], p[2], p[3], p[4], p[5]);
            }
        }

        /// <summary>Button <paramref name="index"/> (0 to 9) is pressed.</summary>
        public bool Button(int index)
        {
            switch (index)
            {
                case 0: return button0;
                case 1: return button1;
                case 2: return button2;
                case 3: return button3;
                case 4: return button4;
                case 5: return button5;
                case 6: return button6;
                case 7: return button7;
                case 8: return button8;
                case 9: return button9;
                default: throw new ArgumentOutOfRangeException("index");
            }
        }
    }

    /// <summary>
    /// Input of <see cref="KXPlugin.KXUpdateMotion"/>: the rider's controls, the game's tuning and the avatar's
    /// current state. Fill it every frame; the library only reads it.
    /// </summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct MotionInput
    {
        /// <summary>Model speed the speed target snaps to when within <see cref="holdTolerance"/> of it.</summary>
        public float holdSpeed;
        /// <summary>Relative tolerance of that snap; 0 or less disables it.</summary>
        public float holdTolerance;
        /// <summary>Speed gain per unit of pitch sine while descending.</summary>
        public float downhillGain;
        /// <summary>Speed gain per unit of pitch sine while climbing.</summary>
        public float uphillGain;
        /// <summary>Signed lean of the rider; 0 is upright.</summary>
        public float lean;
        /// <summary>Gain of the lean curve.</summary>
        public float leanGain;
        /// <summary>Weight of the smoothed turn in the reported view yaw.</summary>
        public float turnViewGain;
        /// <summary>Signed bound of the yaw rate (radians per second): its sign is the only direction the heading may turn.</summary>
        public float turnLimit;
        /// <summary>Bound of the turn target (radians); lean beyond it also slows the rider.</summary>
        public float maxTurn;
        /// <summary>Smallest factor applied to the turn at low pedal speed.</summary>
        public float minTurnFactor;
        /// <summary>Current heading in radians, measured from +x towards +z.</summary>
        public float heading;
        /// <summary>World units per model unit.</summary>
        public float worldScale;
        /// <summary>Gain of the ride-height correction.</summary>
        public float rideHeightGain;
        /// <summary>Ride height above the surface, model units.</summary>
        public float rideHeight;
        /// <summary>Signed speed from the bike, normally <see cref="BikeState.speed"/>.</summary>
        public float pedalSpeed;
        /// <summary>Model speed per unit of pedal speed; exactly 0 stops all pedal drive.</summary>
        public float speedFactor;
        /// <summary>Bound of the model speed target.</summary>
        public float maxSpeed;
        /// <summary>Bound of the vertical speed and of the height change per second (model units).</summary>
        public float maxClimbRate;
        /// <summary>Current velocity, x, world units per second.</summary>
        public float velocityX;
        /// <summary>Current velocity, y (up).</summary>
        public float velocityY;
        /// <summary>Current velocity, z.</summary>
        public float velocityZ;
        /// <summary>Frame time in seconds.</summary>
        public float deltaTime;
        /// <summary>Distance from the avatar to the surface below, world units.</summary>
        public float groundDistance;
        /// <summary>Surface normal below the avatar, x (valid with <see cref="hasNormal"/>).</summary>
        public float normalX;
        /// <summary>Surface normal, y.</summary>
        public float normalY;
        /// <summary>Surface normal, z.</summary>
        public float normalZ;
        /// <summary>Current position, x, world units.</summary>
        public float positionX;
        /// <summary>Current position, y (height).</summary>
        public float positionY;
        /// <summary>Current position, z.</summary>
        public float positionZ;
        /// <summary>The avatar rides on the surface (otherwise it flies, above a ride-height floor).</summary>
        [MarshalAs(UnmanagedType.U1)] public bool surfaceMode;
        /// <summary>The pedal drive is 0 this frame.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool ignorePedals;
        /// <summary>Outside surface mode the speed does not drop below the current forward velocity.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool keepMomentum;
        /// <summary>The turn may change the heading.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool turnEnabled;
        /// <summary>Report <see cref="MotionOutput.pitchDegrees"/> (otherwise it is 0).</summary>
        [MarshalAs(UnmanagedType.U1)] public bool pitchEnabled;
        /// <summary>Report <see cref="MotionOutput.rollDegrees"/> (otherwise it is 0).</summary>
        [MarshalAs(UnmanagedType.U1)] public bool rollEnabled;
        /// <summary>A negative pedal speed means riding in reverse.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool reverseOnBackpedal;
        /// <summary>Ride in reverse.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool reverse;
        /// <summary><see cref="normalX"/> to <see cref="normalZ"/> are valid.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool hasNormal;
        /// <summary>In surface mode the yaw rate is not reduced at low pedal speed.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool fullTurnWhenSlow;
        /// <summary>Hand the slope speed factor to the caller in <see cref="MotionOutput.slopeFactor"/> instead of applying it.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool reportSlopeFactor;
    }

    /// <summary>Output of <see cref="KXPlugin.KXUpdateMotion"/>; every field is written on every call.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct MotionOutput
    {
        /// <summary>New heading in radians; pass it back as <see cref="MotionInput.heading"/> next frame.</summary>
        public float heading;
        /// <summary>Smoothed yaw rate, radians per second.</summary>
        public float yawRate;
        /// <summary>Smoothed turn, radians.</summary>
        public float turn;
        /// <summary>Smoothed sine of the pitch; positive while descending.</summary>
        public float pitch;
        /// <summary>Smoothed sine of the roll.</summary>
        public float roll;
        /// <summary>Forward speed, model units per second.</summary>
        public float speed;
        /// <summary>The lean after the lean curve, before any bound.</summary>
        public float turnInput;
        /// <summary>Pitch angle in degrees, or 0.</summary>
        public float pitchDegrees;
        /// <summary>View yaw in degrees.</summary>
        public float yawDegrees;
        /// <summary>Roll angle in degrees, or 0.</summary>
        public float rollDegrees;
        /// <summary>Velocity to apply, x, world units per second.</summary>
        public float velocityX;
        /// <summary>Velocity to apply, y (up).</summary>
        public float velocityY;
        /// <summary>Velocity to apply, z.</summary>
        public float velocityZ;
        /// <summary>Copy of the input position, x.</summary>
        public float positionX;
        /// <summary>The input height, or that height limited in its change since the previous call.</summary>
        public float positionY;
        /// <summary>Copy of the input position, z.</summary>
        public float positionZ;
        /// <summary>1, or the reciprocal of the slope speed factor when <see cref="MotionInput.reportSlopeFactor"/> is set.</summary>
        public float slopeFactor;
        /// <summary>True when the ride-height floor raised the vertical speed this call.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool lifted;
    }

    /// <summary>Standard Bluetooth fitness profiles (KX_PROFILE_*), for <see cref="KXPlugin.KXAcceptDevices"/> and
    /// <see cref="FitnessData.profiles"/>.</summary>
    [Flags]
    public enum FitnessProfiles : uint
    {
        /// <summary>Only the bikes KXConnectBike's accept flags choose.</summary>
        None = 0,
        /// <summary>Fitness Machine service 0x1826 (an indoor bike or trainer).</summary>
        FitnessMachine = 0x01,
        /// <summary>Cycling Power service 0x1818.</summary>
        CyclingPower = 0x02,
        /// <summary>Cycling Speed and Cadence service 0x1816.</summary>
        SpeedCadence = 0x04,
        /// <summary>Heart Rate service 0x180D: a strap connected beside the bike.</summary>
        HeartRate = 0x08,
    }

    /// <summary>
    /// What a standard device (and a strap) reports, beside the <see cref="BikeState"/> it also fills.
    /// Read it with <see cref="KXPlugin.KXGetFitnessData"/>; every value is -1 while unknown.
    /// </summary>
    [StructLayout(LayoutKind.Sequential)]
    public unsafe struct FitnessData
    {
        /// <summary>Instantaneous power in watts; -1 while nothing reports it.</summary>
        public float power;
        /// <summary>Crank revolutions per minute; -1 while unknown.</summary>
        public float cadence;
        /// <summary>Speed the device reports, km/h; -1 while unknown.</summary>
        public float deviceSpeed;
        /// <summary>Metres since the connection; -1 while unknown.</summary>
        public float distance;
        /// <summary>Beats per minute from the strap or the machine; -1 while unknown.</summary>
        public float heartRate;
        /// <summary>The machine's own resistance level as it reports it; -1 while unknown.</summary>
        public float resistanceLevel;
        /// <summary><see cref="FitnessProfiles"/> bits of what is connected now (bike and strap); see <see cref="Profiles"/>.</summary>
        public uint profiles;
        /// <summary>The machine takes resistance, target power or grade.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool controllable;
        /// <summary>A heart-rate strap is connected beside the bike.</summary>
        [MarshalAs(UnmanagedType.U1)] public bool strapConnected;
        /// <summary>The bike device's advertised name, UTF-8, NUL-terminated; see <see cref="Name"/>.</summary>
        public fixed byte name[32];
        /// <summary>The strap's advertised name, UTF-8, NUL-terminated; see <see cref="StrapName"/>.</summary>
        public fixed byte strapName[32];

        /// <summary>What is connected now, as the enum.</summary>
        public FitnessProfiles Profiles
        {
            get { return (FitnessProfiles)profiles; }
        }

        /// <summary>The bike device's name ("" when unknown). Makes a new string: read it when the device
        /// changes, not every frame.</summary>
        public string Name
        {
            get { fixed (byte* p = name) return Utf8Text(p, 32); }
        }

        /// <summary>The strap's name ("" when unknown); a new string, as <see cref="Name"/>.</summary>
        public string StrapName
        {
            get { fixed (byte* p = strapName) return Utf8Text(p, 32); }
        }

        // The text before the first NUL, never past the buffer even if the NUL is missing.
        private static string Utf8Text(byte* p, int capacity)
        {
            int length = 0;
            while (length < capacity && p[length] != 0) length++;
            return length == 0 ? "" : System.Text.Encoding.UTF8.GetString(p, length);
        }
    }

    /// <summary>
    /// The exports of the native KXPlugin library. Frame loop: <see cref="KXUpdateBike"/>, then
    /// <see cref="KXUpdateMotion"/>, once per rendered frame, all on one thread.
    /// </summary>
    public static class KXPlugin
    {
        /// <summary>Name of the native library: KXPlugin.dll on Windows, libKXPlugin.so on Linux.</summary>
        public const string LibraryName = "KXPlugin";

        /// <summary>Distance units per crank revolution in <see cref="BikeState.speed"/>.</summary>
        public const float UnitsPerRevolution = 6.462f;

        /// <summary>Longest frame time, in seconds, that <see cref="KXUpdateMotion"/> steps by
        /// (KX_MAX_FRAME_TIME): a longer <see cref="MotionInput.deltaTime"/> counts as this long.
        /// Pass <c>Mathf.Min(Time.deltaTime, KXPlugin.MaxFrameTime)</c>.</summary>
        public const float MaxFrameTime = 0.15f;

        /// <summary><see cref="BikeState.hardwareType"/> of a standard fitness machine (KXHardwareFitnessMachine).</summary>
        public const int HardwareFitnessMachine = 16;
        /// <summary><see cref="BikeState.hardwareType"/> of a standard power meter (KXHardwarePowerMeter).</summary>
        public const int HardwarePowerMeter = 17;
        /// <summary><see cref="BikeState.hardwareType"/> of a standard speed and cadence sensor (KXHardwareSpeedCadence).</summary>
        public const int HardwareSpeedCadence = 18;

        private const CallingConvention Convention = CallingConvention.Winapi;

        // ------------------------------------------------------------ life cycle and ride data

        /// <summary>Gives all library state its start-up values. Call once before anything else, and again
        /// after <see cref="KXCloseBike"/> to start afresh in the same process (Unity's Play mode).</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void KXInit();

        /// <summary>Finds and opens the bike's port, resets <paramref name="state"/> and starts the reader thread.
        /// Does nothing while a connection is active. The outcome is in <see cref="BikeState.linkKind"/> and
        /// <see cref="BikeState.connected"/>.</summary>
        /// <param name="state">Your ride record; pass the same one to every <see cref="KXUpdateBike"/>.</param>
        /// <param name="wanted">The wireless bike to connect to.</param>
        /// <param name="acceptServiceA">Accept wireless bikes that advertise service A.</param>
        /// <param name="acceptServiceB">Accept wireless bikes that advertise service B.</param>
        /// <param name="acceptServiceC">Accept wireless bikes that advertise service C.</param>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void KXConnectBike(ref BikeState state, [In] ref BikeAddress wanted,
            [MarshalAs(UnmanagedType.U1)] bool acceptServiceA, [MarshalAs(UnmanagedType.U1)] bool acceptServiceB,
            [MarshalAs(UnmanagedType.U1)] bool acceptServiceC);

        /// <summary>As the other overload; pass <see cref="IntPtr.Zero"/> as <paramref name="wanted"/> to accept any bike.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void KXConnectBike(ref BikeState state, IntPtr wanted,
            [MarshalAs(UnmanagedType.U1)] bool acceptServiceA, [MarshalAs(UnmanagedType.U1)] bool acceptServiceB,
            [MarshalAs(UnmanagedType.U1)] bool acceptServiceC);

        /// <summary>Once per frame: runs the link's timed work and takes every sensor record since the last call into
        /// <paramref name="state"/> (the newest values, every crank step in the speed, each button pressed in any of them).
        /// While <see cref="BikeState.connected"/> is 0 the speed is 0.</summary>
        /// <param name="state">The record given to <see cref="KXConnectBike(ref BikeState, IntPtr, bool, bool, bool)"/>.</param>
        /// <param name="time">Your clock in seconds (for example <c>Time.realtimeSinceStartup</c>); it must not run backwards.</param>
        /// <returns>True when <paramref name="state"/> has new content this frame: records were taken, or connected,
        /// linkKind, hardwareType or updateProgress changed.</returns>
        [DllImport(LibraryName, CallingConvention = Convention)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool KXUpdateBike(ref BikeState state, float time);

        /// <summary>Ends the connection: disconnects a wireless bike, stops the reader thread, closes the port.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void KXCloseBike();

        /// <summary>True when the game loses focus (the library releases the port), false when it comes back.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void PS4SetBackground([MarshalAs(UnmanagedType.U1)] bool background);

        // ------------------------------------------------------------ motion model

        /// <summary>One step of the motion model: turns lean and pedal speed into heading, speed and velocity.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void KXUpdateMotion([In] ref MotionInput input, out MotionOutput output);

        /// <summary>Puts the motion state back to its defaults.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void KXResetMotion();

        /// <summary>Sets the forward speed at once (model units).</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void KXResetSpeed(float speed);

        /// <summary>Retunes how fast turning follows the lean, in seconds; 0 or less turns the smoothing off.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void KXSetTurnSettleTime(float seconds);

        // ------------------------------------------------------------ bike commands and firmware

        /// <summary>Sends a resistance level (at most 25) to a bike that takes commands; repeats are not sent.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void KXSetResistance(byte level);

        /// <summary>Tells a bike that takes commands whether the headset is worn.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void KXWearingHeadset([MarshalAs(UnmanagedType.U1)] bool worn);

        /// <summary>Loads a firmware image file and marks it for sending to the connected wireless bike;
        /// watch <see cref="BikeState.updateProgress"/>. The library takes the path as UTF-8, so any
        /// path the file system holds reaches it whole (the ANSI code page would mangle most).</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void KXReprogramBike([MarshalAs(UnmanagedType.LPUTF8Str)] string path);

        /// <summary>Allows (true) or forbids (false) automatic firmware updates with the built-in images.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void KXAllowReprogram([MarshalAs(UnmanagedType.U1)] bool allow);

        /// <summary>Address of the library's LFID record; use <see cref="GetLfid"/> for a copy.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern IntPtr KXGetLFID();

        /// <summary>Stores the game's name (at most 255 bytes are kept).</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void KXSetGameName([MarshalAs(UnmanagedType.LPStr)] string name);

        // ------------------------------------------------------------ standard Bluetooth fitness devices

        /// <summary>Which standard devices the next <see cref="KXConnectBike(ref BikeState, IntPtr, bool, bool, bool)"/>'s
        /// scan accepts beside the bikes its accept flags choose. <see cref="FitnessProfiles.None"/> (KXInit's value):
        /// the project's bikes only. A device offering several bike services is ridden through one: fitness machine,
        /// then power, then speed and cadence. With <see cref="FitnessProfiles.HeartRate"/>, once a bike streams, the
        /// first strap found is connected beside it.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void KXAcceptDevices(FitnessProfiles profiles);

        /// <summary>Fills <paramref name="data"/>; true while a standard device or strap is connected, else false
        /// (with every value -1, no profiles and empty names). Safe to call every frame.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool KXGetFitnessData(out FitnessData data);

        /// <summary>ERG mode: the power the machine holds, in watts, on a machine that supports it.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void KXSetTargetPower(float watts);

        /// <summary>Road grade in percent, on a machine with simulation parameters.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void KXSetGrade(float percent);

        // ------------------------------------------------------------ host utilities

        /// <summary>Six bytes as 12 upper-case hexadecimal digits in a library-owned buffer; use
        /// <see cref="SenderString(BikeAddress)"/> for a string.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern IntPtr KXSenderString(byte b0, byte b1, byte b2, byte b3, byte b4, byte b5);

        /// <summary>Key 1 of the main keyboard row is down (stands in for a bike button).</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool KXButtonUp();

        /// <summary>Key 2 of the main keyboard row is down.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool KXButtonDown();

        /// <summary>Key 3 of the main keyboard row is down.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool KXButtonRight();

        /// <summary>Key 4 of the main keyboard row is down.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool KXButtonLeft();

        /// <summary>Starts the high-resolution stopwatch.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void StartCounter();

        /// <summary>Milliseconds since <see cref="StartCounter"/>; <paramref name="print"/> also writes the value
        /// to the debugger output.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern double GetCounter([MarshalAs(UnmanagedType.U1)] bool print);

        /// <summary>Version text of the graphics driver in a library-owned buffer; use <see cref="GraphicsDriverVersion"/>.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern IntPtr PCGraphicsDriverVersion();

        /// <summary>Version text of the headset runtime in a library-owned buffer; use <see cref="HeadsetRuntimeVersion"/>.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern IntPtr PCOculusVersion();

        // ------------------------------------------------------------ helpers

        /// <summary>Connects to any wireless bike (or the wired bike that is found), accepting all three services.</summary>
        public static void Connect(ref BikeState state)
        {
            KXConnectBike(ref state, IntPtr.Zero, true, true, true);
        }

        /// <summary>A copy of the bike's LFID record.</summary>
        public static unsafe LfidRecord GetLfid()
        {
            IntPtr p = KXGetLFID();
            return p == IntPtr.Zero ? new LfidRecord() : *(LfidRecord*)p.ToPointer();
        }

        /// <summary>The address as 12 upper-case hexadecimal digits, as the bike's identity is shown.</summary>
        public static string SenderString(BikeAddress address)
        {
            return Marshal.PtrToStringAnsi(
                KXSenderString(address[0], address[1], address[2], address[3], address[4], address[5]));
        }

        /// <summary>Version text of the graphics driver (empty when it cannot be read).</summary>
        public static string GraphicsDriverVersion()
        {
            return Marshal.PtrToStringAnsi(PCGraphicsDriverVersion());
        }

        /// <summary>Version text of the headset runtime, or "No Oculus".</summary>
        public static string HeadsetRuntimeVersion()
        {
            return Marshal.PtrToStringAnsi(PCOculusVersion());
        }

        // ------------------------------------------------------------ version and diagnostics

        /// <summary>The library's version text in a library-owned constant; use <see cref="Version"/>.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern IntPtr KXGetVersion();

        /// <summary>Receives one diagnostic line (its line end included), valid during the call only.</summary>
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void DiagnosticHandler(IntPtr line, IntPtr user);

        /// <summary>Sends the library's diagnostic lines to <paramref name="handler"/> instead of standard
        /// output; null restores standard output. The handler runs on the calling thread or on the
        /// library's reader thread, must return quickly and must not call into the library. Keep the
        /// delegate alive while it is set; <see cref="KXDiagnostics"/> does all of this for you.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void KXSetDiagnosticHandler(DiagnosticHandler handler, IntPtr user);

        /// <summary>The library's version, e.g. "1.0.0".</summary>
        public static string Version()
        {
            return Marshal.PtrToStringAnsi(KXGetVersion());
        }
    }

#if !UNITY_5_3_OR_NEWER
    /// <summary>Marks a static method that native code calls (reverse P/Invoke). Ahead-of-time
    /// compilers (Mono AOT, IL2CPP) recognise the attribute by its name; Unity has its own in AOT.</summary>
    [AttributeUsage(AttributeTargets.Method)]
    public sealed class MonoPInvokeCallbackAttribute : Attribute
    {
        /// <summary>Marks a callback of the delegate type <paramref name="type"/>.</summary>
        public MonoPInvokeCallbackAttribute(Type type) { }
    }
#endif

    /// <summary>
    /// The library's diagnostic lines for a managed host. <see cref="Enable"/> registers a static
    /// callback (safe under Mono and IL2CPP) that queues each line, whichever thread prints it;
    /// <see cref="DispatchPending"/>, called from the main thread (Unity's <c>Update</c>), hands the
    /// queued lines on there, so that <c>Debug.Log</c> runs on the main thread. It unregisters itself
    /// when the domain unloads and, in Unity, on <c>Application.quitting</c>.
    /// </summary>
    public static class KXDiagnostics
    {
        /// <summary>Lines kept while nobody dispatches them; older ones are dropped first.</summary>
        public const int Capacity = 1024;

        private static readonly Queue<string> pending = new Queue<string>();
        private static readonly object gate = new object();
        private static int dropped;
        private static bool enabled;
        // A static field keeps the delegate (and the native thunk) alive for as long as the library may call it.
        private static readonly KXPlugin.DiagnosticHandler callback = OnLine;

        /// <summary>Lines dropped because the queue was full, since the last <see cref="DispatchPending"/>.</summary>
        public static int Dropped
        {
            get { lock (gate) return dropped; }
        }

        /// <summary>Routes the library's diagnostics into the queue (call from the main thread).</summary>
        public static void Enable()
        {
            if (enabled) return;
            // The code of this domain goes away with it (Unity's domain reload): stop the library calling it first.
            AppDomain.CurrentDomain.DomainUnload += OnDomainUnload;
#if UNITY_2018_1_OR_NEWER
            // A built player that quits without KXCloseBike shuts its runtime down while the library's
            // reader may still print: stop it calling in first (in the Editor: on leaving Play Mode).
            UnityEngine.Application.quitting += OnQuitting;
#endif
            KXPlugin.KXSetDiagnosticHandler(callback, IntPtr.Zero);
            enabled = true;
        }

        /// <summary>Sends the library's diagnostics to standard output again; once this returns the callback
        /// is not called any more. Queued lines stay until dispatched.</summary>
        public static void Disable()
        {
            if (!enabled) return;
            KXPlugin.KXSetDiagnosticHandler(null, IntPtr.Zero);
            AppDomain.CurrentDomain.DomainUnload -= OnDomainUnload;
#if UNITY_2018_1_OR_NEWER
            UnityEngine.Application.quitting -= OnQuitting;
#endif
            enabled = false;
        }

        /// <summary>Takes the oldest queued line, exactly as the library printed it (line end included).</summary>
        public static bool TryDequeue(out string line)
        {
            lock (gate)
            {
                if (pending.Count == 0)
                {
                    line = null;
                    return false;
                }
                line = pending.Dequeue();
                return true;
            }
        }

        /// <summary>Hands every queued line, without its line end, to <paramref name="sink"/> on the calling
        /// thread (e.g. <c>KXDiagnostics.DispatchPending(UnityEngine.Debug.Log)</c> in <c>Update</c>);
        /// returns how many.</summary>
        public static int DispatchPending(Action<string> sink)
        {
            int count = 0;
            string line;
            while (TryDequeue(out line))
            {
                sink(line.TrimEnd('\r', '\n'));
                count++;
            }
            lock (gate)
            {
                if (dropped > 0)
                {
                    sink("KXPlugin: " + dropped + " diagnostic lines dropped");
                    dropped = 0;
                }
            }
            return count;
        }

        [MonoPInvokeCallback(typeof(KXPlugin.DiagnosticHandler))]
        private static void OnLine(IntPtr line, IntPtr user)
        {
            // Runs on the host's thread or the library's reader: queue only, never block for long. An
            // exception must not unwind into native code (on the reader thread it would end the process):
            // the line counts as dropped instead.
            try
            {
                string text = Marshal.PtrToStringAnsi(line);
                lock (gate)
                {
                    if (pending.Count == Capacity)
                    {
                        pending.Dequeue();
                        dropped++;
                    }
                    pending.Enqueue(text);
                }
            }
            catch (Exception)
            {
                Interlocked.Increment(ref dropped);
            }
        }

        private static void OnDomainUnload(object sender, EventArgs e)
        {
            Disable();
        }

#if UNITY_2018_1_OR_NEWER
        private static void OnQuitting()
        {
            Disable();
        }
#endif
    }
}
