// The few UnityEngine types the sample rider and the binding use, with the
// same shapes, so that CI can compile them without Unity. Only
// Application.quitting runs (QuitHost raises it); nothing else here does.
using System;

namespace UnityEngine
{
    public struct Vector3
    {
        public float x, y, z;
        public Vector3(float x, float y, float z) { this.x = x; this.y = y; this.z = z; }
        public static Vector3 down { get { return new Vector3(0f, -1f, 0f); } }
    }

    public struct Quaternion
    {
        public static Quaternion Euler(float x, float y, float z) { return new Quaternion(); }
    }

    public struct RaycastHit
    {
        public float distance { get { return 0f; } }
        public Vector3 normal { get { return new Vector3(); } }
    }

    public class Object { }

    public class Component : Object
    {
        public Transform transform { get { return null; } }
        public T GetComponent<T>() { return default(T); }
    }

    public class Transform : Component
    {
        public Vector3 position { get; set; }
        public Quaternion rotation { get; set; }
        public Vector3 eulerAngles { get; set; }
    }

    public class Rigidbody : Component
    {
        public Vector3 velocity { get; set; }
        public Vector3 position { get; set; }
        public void MoveRotation(Quaternion rotation) { }
    }

    public class Behaviour : Component { }

    public class MonoBehaviour : Behaviour { }

    public static class Time
    {
        public static float realtimeSinceStartup { get { return 0f; } }
        public static float deltaTime { get { return 0f; } }
        public static float fixedDeltaTime { get { return 0.02f; } }
    }

    public static class Physics
    {
        public static bool Raycast(Vector3 origin, Vector3 direction, out RaycastHit hit, float maxDistance)
        {
            hit = new RaycastHit();
            return false;
        }
    }

    public static class Mathf
    {
        public const float Deg2Rad = 0.0174532924f;
        public const float Rad2Deg = 57.29578f;
        public static float Min(float a, float b) { return a < b ? a : b; }
        public static float Abs(float f) { return Math.Abs(f); }
        public static float Cos(float f) { return (float)Math.Cos(f); }
        public static float Sin(float f) { return (float)Math.Sin(f); }
        public static float Clamp(float value, float min, float max) { return value < min ? min : value > max ? max : value; }
    }

    public static class Application
    {
        public static string productName { get { return ""; } }
        public static bool isEditor { get { return false; } }
        public static event Action quitting;
        // Unity raises quitting as the player shuts down; here the test host does.
        public static void Quit()
        {
            if (quitting != null) quitting();
        }
    }

    public static class Debug
    {
        public static void Log(object message) { }
    }

    [AttributeUsage(AttributeTargets.Class, AllowMultiple = true)]
    public sealed class RequireComponent : Attribute
    {
        public RequireComponent(Type type) { }
    }

    [AttributeUsage(AttributeTargets.Field)]
    public sealed class TooltipAttribute : Attribute
    {
        public TooltipAttribute(string tooltip) { }
    }
}
