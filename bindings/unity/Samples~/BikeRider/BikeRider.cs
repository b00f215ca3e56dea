using KX;
using UnityEngine;

/// <summary>
/// Rides a bike: connects in OnEnable, reads the bike every rendered frame (Update), runs the
/// motion model and writes the Rigidbody in FixedUpdate, forwards the library's diagnostics to
/// the Console, and closes in OnDisable. With <see cref="acceptDevices"/> it also rides standard
/// Bluetooth fitness devices, says their power, cadence and heart rate in the Console, and can
/// hand a fitness machine the grade of the ground ahead.
/// </summary>
[RequireComponent(typeof(Rigidbody))]
public class BikeRider : MonoBehaviour
{
    [Tooltip("Model speed per unit of bike speed (one crank revolution is 6.462 units).")]
    public float speedFactor = 1f;
    [Tooltip("Highest model speed.")]
    public float maxSpeed = 15f;
    [Tooltip("World units per model unit.")]
    public float worldScale = 1f;
    [Tooltip("Ride height above the ground, model units.")]
    public float rideHeight = 1f;
    [Tooltip("The rider's lean, -1 to 1; set it from the headset or a controller.")]
    public float lean;
    [Tooltip("Optional camera rig that takes the view angles.")]
    public Transform view;
    [Tooltip("In the Editor, seconds without focus before the port is released (clicking another Editor window must not drop the bike).")]
    public float editorFocusGrace = 10f;
    // Declared in players too, so that the scene serializes the same in both; only the Editor uses it.
    [Tooltip("Editor only: the simulator's ports, the KX_PORTS line kxsim prints without \"KX_PORTS=\" (kxsim.exe plays on port 29170 unless told otherwise, e.g. \"COM7,tcp://127.0.0.1:29170,Bluegiga Bluetooth Low Energy\" for kxsim.exe ble). Empty: the real ports.")]
    public string editorSimulatorPorts = "";
    [Tooltip("Standard Bluetooth devices to ride besides the bike maker's (fitness machine, power meter, speed and cadence sensor); Heart Rate connects a strap beside the bike. Taken at each connection.")]
    public FitnessProfiles acceptDevices = FitnessProfiles.None;
    [Tooltip("Send the grade of the ground ahead to a fitness machine that takes one (simulation mode).")]
    public bool sendGroundGrade = true;
    [Tooltip("Seconds between two Console lines of a standard device's power, cadence and heart rate; 0: none.")]
    public float fitnessLogInterval = 5f;

    BikeState bike;
    MotionOutput output;
    Rigidbody body;
    float heading;   // radians, from +x towards +z
    float nextConnect;
    float unfocusedSince = -1f;
    bool released;
    int loggedLinkKind = int.MinValue;
    FitnessData fitness;
    bool fitnessConnected;
    bool strapConnected;
    float nextFitnessLog;
    float sentGrade = float.NaN;
    // Grade steps smaller than this are not sent: the machine's resolution is coarser than the ground's noise.
    const float GradeResolution = 0.1f;
    // What the rider last set KX_PORTS to, kept in the process's environment like KX_PORTS itself,
    // so that it outlives a domain reload.
    const string PortsSetByRider = "KX_PORTS_SET_BY_BIKERIDER";

    void OnEnable()
    {
        body = GetComponent<Rigidbody>();
        // Before KXInit, so that its lines reach the Console too. Safe with or without domain reload:
        // the helper unregisters itself before the domain goes away.
        KXDiagnostics.Enable();
        // The editor keeps native plug-ins loaded between Play sessions (and with Enter Play Mode
        // options' domain reload off, static fields too): start afresh each time.
        KXPlugin.KXInit();
        KXPlugin.KXSetGameName(Application.productName);
        // Unity's yaw turns from +z towards +x; the library's heading from +x towards +z.
        heading = (90f - transform.eulerAngles.y) * Mathf.Deg2Rad;
        output = new MotionOutput();
        unfocusedSince = -1f;
        released = false;
        loggedLinkKind = int.MinValue;
        fitnessConnected = false;
        strapConnected = false;
        sentGrade = float.NaN;
        if (Application.isEditor) PointDiscoveryAtSimulator();
        Connect();
    }

    // The library reads KX_PORTS from the process at every discovery, so setting it here, before
    // KXConnectBike, is enough; an emptied field gives the real ports back (unless KX_PORTS was
    // set elsewhere, which it leaves alone).
    void PointDiscoveryAtSimulator()
    {
        string ports = (editorSimulatorPorts ?? "").Trim();
        if (ports.Length > 0)
        {
            System.Environment.SetEnvironmentVariable("KX_PORTS", ports);
            System.Environment.SetEnvironmentVariable(PortsSetByRider, ports);
            return;
        }
        string setByRider = System.Environment.GetEnvironmentVariable(PortsSetByRider);
        if (setByRider != null && System.Environment.GetEnvironmentVariable("KX_PORTS") == setByRider)
            System.Environment.SetEnvironmentVariable("KX_PORTS", null);
        System.Environment.SetEnvironmentVariable(PortsSetByRider, null);
    }

    /// <summary>What the standard device (and strap) reported this frame; every value is -1 while unknown.</summary>
    public FitnessData Fitness
    {
        get { return fitness; }
    }

    /// <summary>ERG mode: the power the fitness machine holds, in watts; the rider stops sending the
    /// ground's grade (set <see cref="sendGroundGrade"/> again to go back to it).</summary>
    public void SetTargetPower(float watts)
    {
        sendGroundGrade = false;
        KXPlugin.KXSetTargetPower(watts);
    }

    /// <summary>Road grade in percent for a fitness machine in simulation mode.</summary>
    public void SetGrade(float percent)
    {
        KXPlugin.KXSetGrade(percent);
        sentGrade = percent;
    }

    void Connect()
    {
        // Before every KXConnectBike: KXInit puts the choice back to the bike maker's bikes only.
        KXPlugin.KXAcceptDevices(acceptDevices);
        KXPlugin.Connect(ref bike);
        nextConnect = Time.realtimeSinceStartup + 1f;
        LogLinkKind();
    }

    // Once per change of the link kind, not once per attempt: the library says each attempt itself.
    void LogLinkKind()
    {
        if (bike.linkKind == loggedLinkKind) return;
        loggedLinkKind = bike.linkKind;
        if (bike.linkKind <= 0)
            Debug.Log("No bike port found (link kind " + bike.linkKind + "); trying again every second");
        else
            Debug.Log("Bike port open (link kind " + bike.linkKind + ")");
    }

    void Update()
    {
        float now = Time.realtimeSinceStartup;
        KXDiagnostics.DispatchPending(line => Debug.Log("KXPlugin: " + line));
        if (unfocusedSince >= 0f && !released && now - unfocusedSince >= editorFocusGrace) Release(true);
        if (bike.linkKind <= 0 && !released && now >= nextConnect) Connect();

        // Ride data, once per rendered frame. A true result means the record changed; the values
        // stay valid either way.
        KXPlugin.KXUpdateBike(ref bike, now);
        LogLinkKind();
        LogFitness(now);

        // The view follows the latest motion step every rendered frame.
        if (view != null) view.rotation = Quaternion.Euler(output.pitchDegrees, output.yawDegrees, output.rollDegrees);
    }

    // A standard device's readings; strings are made only when something connects and at the log
    // interval, never every frame.
    void LogFitness(float now)
    {
        bool connected = KXPlugin.KXGetFitnessData(out fitness);
        if (connected != fitnessConnected)
        {
            fitnessConnected = connected;
            sentGrade = float.NaN;  // a machine connected anew has none yet
            if (connected)
                Debug.Log("Standard device \"" + fitness.Name + "\" connected (" + fitness.Profiles + ")" +
                          (fitness.controllable ? ", takes resistance, target power or grade" : ", reports only"));
            else
                Debug.Log("Standard device disconnected");
            nextFitnessLog = now + fitnessLogInterval;
        }
        if (fitness.strapConnected != strapConnected)
        {
            strapConnected = fitness.strapConnected;
            Debug.Log(strapConnected ? "Heart-rate strap \"" + fitness.StrapName + "\" connected" : "Heart-rate strap disconnected");
        }
        if (connected && fitnessLogInterval > 0f && now >= nextFitnessLog)
        {
            nextFitnessLog = now + fitnessLogInterval;
            Debug.Log("Power " + Reading(fitness.power, "W") + ", cadence " + Reading(fitness.cadence, "rpm") +
                      ", heart rate " + Reading(fitness.heartRate, "bpm"));
        }
    }

    static string Reading(float value, string unit)
    {
        return value == -1f ? "unknown" : value.ToString("0") + " " + unit;
    }

    // The grade of the ground ahead, in percent: the rise along the heading per unit of run.
    float GroundGrade(Vector3 normal)
    {
        if (normal.y <= 0.1f) return 0f;
        float rise = -(normal.x * Mathf.Cos(heading) + normal.z * Mathf.Sin(heading)) / normal.y;
        return Mathf.Clamp(rise * 100f, -25f, 25f);
    }

    // Physics writes belong to the physics step: a velocity set in Update is applied zero, one or
    // several times per frame depending on the frame rate.
    void FixedUpdate()
    {
        Vector3 velocity = body.velocity;
        Vector3 position = body.position;
        MotionInput input = new MotionInput();
        input.lean = lean;
        input.leanGain = 1f;
        input.turnViewGain = 0.5f;
        input.turnLimit = lean < 0f ? -1f : 1f;
        input.maxTurn = 0.6f;
        input.minTurnFactor = 0.2f;
        input.downhillGain = 0.5f;
        input.uphillGain = 0.5f;
        input.heading = heading;
        input.worldScale = worldScale;
        input.rideHeightGain = 1f;
        input.rideHeight = rideHeight;
        input.pedalSpeed = bike.speed;
        input.speedFactor = speedFactor;
        input.maxSpeed = maxSpeed;
        input.maxClimbRate = 2f;
        input.velocityX = velocity.x;
        input.velocityY = velocity.y;
        input.velocityZ = velocity.z;
        input.deltaTime = Mathf.Min(Time.fixedDeltaTime, KXPlugin.MaxFrameTime);  // a long step counts as the bound
        input.positionX = position.x;
        input.positionY = position.y;
        input.positionZ = position.z;
        RaycastHit hit;
        if (Physics.Raycast(position, Vector3.down, out hit, 100f))
        {
            input.groundDistance = hit.distance;
            input.normalX = hit.normal.x;
            input.normalY = hit.normal.y;
            input.normalZ = hit.normal.z;
            input.hasNormal = true;
            // The library sends at most a few commands a second and keeps the newest; only a real change goes.
            if (sendGroundGrade && fitnessConnected && fitness.controllable)
            {
                float grade = GroundGrade(hit.normal);
                if (float.IsNaN(sentGrade) || Mathf.Abs(grade - sentGrade) >= GradeResolution) SetGrade(grade);
            }
        }
        input.surfaceMode = true;
        input.turnEnabled = true;
        input.pitchEnabled = true;
        input.rollEnabled = true;

        KXPlugin.KXUpdateMotion(ref input, out output);

        heading = output.heading;
        body.velocity = new Vector3(output.velocityX, output.velocityY, output.velocityZ);
        body.MoveRotation(Quaternion.Euler(0f, 90f - heading * Mathf.Rad2Deg, 0f));
    }

    void OnApplicationFocus(bool focused)
    {
        if (focused)
        {
            unfocusedSince = -1f;
            if (released) Release(false);
        }
        else if (Application.isEditor)
        {
            // The Game view loses focus whenever another Editor window is clicked: release the
            // port only if the Editor stays unfocused for the grace period (Update checks).
            unfocusedSince = Time.realtimeSinceStartup;
        }
        else
        {
            // A player in the background lets other programs use the bike; it is found again on return.
            Release(true);
        }
    }

    void Release(bool background)
    {
        KXPlugin.PS4SetBackground(background);
        released = background;
    }

    void OnDisable()
    {
        KXPlugin.KXCloseBike();
        KXDiagnostics.DispatchPending(line => Debug.Log("KXPlugin: " + line));
        KXDiagnostics.Disable();
    }
}
