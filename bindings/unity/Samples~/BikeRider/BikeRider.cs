using KX;
using UnityEngine;

/// <summary>
/// Rides a bike: connects in OnEnable, calls KXUpdateBike then KXUpdateMotion every frame,
/// applies the velocity and heading to the Rigidbody, and closes in OnDisable.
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

    BikeState bike;
    Rigidbody body;
    float heading;   // radians, from +x towards +z
    float nextConnect;

    void OnEnable()
    {
        body = GetComponent<Rigidbody>();
        // The editor keeps native plug-ins loaded between Play sessions: start afresh each time.
        KXPlugin.KXInit();
        KXPlugin.KXSetGameName(Application.productName);
        // Unity's yaw turns from +z towards +x; the library's heading from +x towards +z.
        heading = (90f - transform.eulerAngles.y) * Mathf.Deg2Rad;
        Connect();
    }

    void Connect()
    {
        KXPlugin.Connect(ref bike);
        nextConnect = Time.realtimeSinceStartup + 1f;
        if (bike.linkKind <= 0) Debug.Log("No bike port found (link kind " + bike.linkKind + "); trying again every second");
    }

    void Update()
    {
        float now = Time.realtimeSinceStartup;
        if (bike.linkKind <= 0 && now >= nextConnect) Connect();

        // 1. Ride data. A true result means the record changed; the values stay valid either way.
        KXPlugin.KXUpdateBike(ref bike, now);

        // 2. Motion: pedal speed and lean, with the avatar's state, become heading and velocity.
        Vector3 velocity = body.velocity;
        Vector3 position = transform.position;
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
        input.deltaTime = Mathf.Min(Time.deltaTime, KXPlugin.MaxFrameTime);  // a hitch counts as the bound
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
        }
        input.surfaceMode = true;
        input.turnEnabled = true;
        input.pitchEnabled = true;
        input.rollEnabled = true;

        MotionOutput output;
        KXPlugin.KXUpdateMotion(ref input, out output);

        heading = output.heading;
        body.velocity = new Vector3(output.velocityX, output.velocityY, output.velocityZ);
        transform.rotation = Quaternion.Euler(0f, 90f - heading * Mathf.Rad2Deg, 0f);
        if (view != null) view.rotation = Quaternion.Euler(output.pitchDegrees, output.yawDegrees, output.rollDegrees);
    }

    void OnApplicationFocus(bool focused)
    {
        // Release the port while the game is in the background; find it again on return.
        KXPlugin.PS4SetBackground(!focused);
    }

    void OnDisable()
    {
        KXPlugin.KXCloseBike();
    }
}
