// Checks the C# records and declarations against the native library:
//   LayoutCheck.exe LAYOUT EXPORTS
// LAYOUT is the output of print_layout (every field's offset and size as the C
// compiler lays it out); EXPORTS is the library's export list (plugin/exports.map).
// Every field must have the same name, offset and marshalled size, every record
// the same size, every constant the binding repeats the same value, every export
// a declaration, and every declaration must resolve in the loaded library. Prints each mismatch and exits 1 if there is any.

using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
using KX;

static class LayoutCheck
{
    static int failures;

    static void Fail(string message)
    {
        Console.WriteLine("MISMATCH " + message);
        failures++;
    }

    static readonly Dictionary<string, Type> Records = new Dictionary<string, Type>
    {
        { "BikeAddress", typeof(BikeAddress) },
        { "LfidRecord", typeof(LfidRecord) },
        { "BikeState", typeof(BikeState) },
        { "MotionInput", typeof(MotionInput) },
        { "MotionOutput", typeof(MotionOutput) },
        { "FitnessData", typeof(FitnessData) },
    };

    // The header's constants as the binding spells them.
    static readonly Dictionary<string, long> Constants = new Dictionary<string, long>
    {
        { "KX_PROFILE_FITNESS_MACHINE", (long)FitnessProfiles.FitnessMachine },
        { "KX_PROFILE_CYCLING_POWER", (long)FitnessProfiles.CyclingPower },
        { "KX_PROFILE_SPEED_CADENCE", (long)FitnessProfiles.SpeedCadence },
        { "KX_PROFILE_HEART_RATE", (long)FitnessProfiles.HeartRate },
        { "KXHardwareFitnessMachine", KXPlugin.HardwareFitnessMachine },
        { "KXHardwarePowerMeter", KXPlugin.HardwarePowerMeter },
        { "KXHardwareSpeedCadence", KXPlugin.HardwareSpeedCadence },
    };

    // The size the marshaller gives a field in the native layout.
    static int MarshalledSize(FieldInfo field)
    {
        MarshalAsAttribute marshalAs = field.GetCustomAttribute<MarshalAsAttribute>();
        if (marshalAs != null && (marshalAs.Value == UnmanagedType.U1 || marshalAs.Value == UnmanagedType.I1))
            return 1;
        FixedBufferAttribute fixedBuffer = field.GetCustomAttribute<FixedBufferAttribute>();
        if (fixedBuffer != null) return fixedBuffer.Length * Marshal.SizeOf(fixedBuffer.ElementType);
        return Marshal.SizeOf(field.FieldType);
    }

    static void CheckLayout(string layoutPath)
    {
        var expected = new Dictionary<string, List<string[]>>();
        var constantsSeen = new HashSet<string>();
        foreach (string line in File.ReadAllLines(layoutPath))
        {
            string[] parts = line.Split(' ');
            if (parts.Length == 3 && parts[0] == "constant")
            {
                constantsSeen.Add(parts[1]);
                long value;
                if (!Constants.TryGetValue(parts[1], out value)) Fail("constant " + parts[1] + ": missing in C#");
                else if (value != long.Parse(parts[2])) Fail("constant " + parts[1] + ": C " + parts[2] + ", C# " + value);
                continue;
            }
            if (parts.Length != 4) continue;
            if (!expected.ContainsKey(parts[0])) expected[parts[0]] = new List<string[]>();
            expected[parts[0]].Add(parts);
        }
        foreach (string name in Constants.Keys)
            if (!constantsSeen.Contains(name)) Fail("constant " + name + ": not printed from the C header");
        foreach (KeyValuePair<string, Type> record in Records)
        {
            if (!expected.ContainsKey(record.Key))
            {
                Fail(record.Key + ": not in the native layout");
                continue;
            }
            Type type = record.Value;
            var seen = new HashSet<string>();
            foreach (string[] e in expected[record.Key])
            {
                int offset = int.Parse(e[2]);
                int size = int.Parse(e[3]);
                if (e[1] == "*")
                {
                    int actual = Marshal.SizeOf(type);
                    if (actual != size) Fail(record.Key + " size: C " + size + ", C# " + actual);
                    continue;
                }
                seen.Add(e[1]);
                FieldInfo field = type.GetField(e[1], BindingFlags.Public | BindingFlags.Instance);
                if (field == null)
                {
                    Fail(record.Key + "." + e[1] + ": missing in C#");
                    continue;
                }
                int actualOffset = Marshal.OffsetOf(type, e[1]).ToInt32();
                if (actualOffset != offset)
                    Fail(record.Key + "." + e[1] + " offset: C " + offset + ", C# " + actualOffset);
                int actualSize = MarshalledSize(field);
                if (actualSize != size) Fail(record.Key + "." + e[1] + " size: C " + size + ", C# " + actualSize);
            }
            foreach (FieldInfo field in type.GetFields(BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance))
                if (!seen.Contains(field.Name)) Fail(record.Key + "." + field.Name + ": not in the C header");
        }
    }

    static void CheckExports(string exportsPath)
    {
        string text = File.ReadAllText(exportsPath);
        Match global = Regex.Match(text, @"global:(.*?)local:", RegexOptions.Singleline);
        string[] exports = global.Groups[1].Value.Split(new[] { ';', ' ', '\n', '\r', '\t' },
            StringSplitOptions.RemoveEmptyEntries);
        if (exports.Length == 0) Fail("no exports read from " + exportsPath);

        MethodInfo[] declared = typeof(KXPlugin).GetMethods(BindingFlags.Public | BindingFlags.Static)
            .Where(m => m.GetCustomAttribute<DllImportAttribute>() != null).ToArray();
        var declaredNames = new HashSet<string>(declared.Select(m =>
            m.GetCustomAttribute<DllImportAttribute>().EntryPoint ?? m.Name));
        foreach (string export in exports)
            if (!declaredNames.Contains(export)) Fail("export " + export + " has no declaration");
        foreach (string name in declaredNames)
            if (!exports.Contains(name)) Fail("declaration " + name + " is not an export");
        foreach (MethodInfo method in declared)
        {
            try
            {
                Marshal.Prelink(method);
            }
            catch (Exception e)
            {
                Fail(method.Name + " does not resolve: " + e.GetType().Name + " " + e.Message);
            }
        }
    }

    // The record through the binding: what nothing connected reads as, and the names as C# strings.
    static unsafe void CheckFitnessData()
    {
        FitnessData data;
        if (KXPlugin.KXGetFitnessData(out data)) Fail("KXGetFitnessData reports a device with nothing connected");
        if (data.power != -1f || data.heartRate != -1f || data.Profiles != FitnessProfiles.None || data.Name != "")
            Fail("KXGetFitnessData with nothing connected: power " + data.power + ", heart rate " + data.heartRate +
                 ", profiles " + data.profiles + ", name \"" + data.Name + "\"");

        // A name in UTF-8, and a strap name that fills the buffer without a NUL.
        FitnessData named = new FitnessData();
        byte[] trainer = System.Text.Encoding.UTF8.GetBytes("Trainer \u00e9\u00e8 42");
        for (int i = 0; i < trainer.Length; i++) named.name[i] = trainer[i];
        for (int i = 0; i < 32; i++) named.strapName[i] = (byte)('a' + i % 26);
        if (named.Name != "Trainer \u00e9\u00e8 42") Fail("FitnessData.Name gave \"" + named.Name + "\"");
        if (named.StrapName != "abcdefghijklmnopqrstuvwxyzabcdef")
            Fail("FitnessData.StrapName gave \"" + named.StrapName + "\"");
    }

    static int Main(string[] args)
    {
        if (args.Length != 2)
        {
            Console.Error.WriteLine("usage: LayoutCheck.exe LAYOUT EXPORTS");
            return 2;
        }
        CheckLayout(args[0]);
        CheckExports(args[1]);
        // A text result read through the binding, to prove the calling convention end to end.
        string sender = KXPlugin.SenderString(BikeAddress.FromBytes(0x00, 0x1F, 0xA0, 0xFF, 0x09, 0x10));
        if (sender != "001FA0FF0910") Fail("SenderString gave \"" + sender + "\"");
        CheckFitnessData();
        Console.WriteLine(failures == 0 ? "layout and exports match" : failures + " mismatches");
        return failures == 0 ? 0 : 1;
    }
}
