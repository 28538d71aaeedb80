// The functions of include/tessarin.h as P/Invoke declarations, one to one (the
// trace listener is Trace's). tests/HeaderTest.cs checks every declaration here
// against the header.
using System;
using System.Runtime.InteropServices;

namespace Tessarin
{
    /// <summary>
    /// The library's exported functions with their exact C types: a C <c>bool</c> is one byte
    /// (<c>[return: MarshalAs(UnmanagedType.I1)]</c>), <c>int32_t</c> is <c>int</c>, <c>uint32_t</c>
    /// is <c>uint</c>, and strings are NUL-terminated UTF-16 (<c>CharSet.Unicode</c>).
    /// Results are the library's own: false, or -1 for integers, when a call failed.
    /// Call them from one thread at a time.
    /// </summary>
    public static class Native
    {
        /// <summary>
        /// Lower case so that one name works everywhere without a Mono dllmap: Windows finds
        /// <c>Tessarin.dll</c> because its file names ignore case, and Mono and .NET on Linux
        /// look for <c>lib</c> + name + <c>.so</c>, which is <c>libtessarin.so</c>.
        /// </summary>
        public const string LibraryName = "tessarin";

        // ---- Lifecycle

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool Sony_Initialize();

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        public static extern void Sony_Release();

        // ---- Discovery

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        public static extern int Sony_GetCameraCount();

        /// <summary>
        /// Copies the model name at <paramref name="index"/> into <paramref name="buffer"/>, which
        /// holds <paramref name="bufferLength"/> characters (UTF-16 units) including the NUL; pass
        /// <c>buffer.Length</c>. A longer name is cut, which is not an error.
        /// </summary>
        // No ArraySubType here: Mono 6.8 narrows each element of a char[] marked U2 to one byte.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool Sony_GetCameraModelAt(int index, [Out] char[] buffer, int bufferLength);

        // ---- Connection

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool Sony_ConnectFirstCamera();

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool Sony_ConnectCameraByModel([MarshalAs(UnmanagedType.LPWStr)] string model);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        public static extern void Sony_Disconnect();

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool Sony_IsConnected();

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool Sony_SetSavePath([MarshalAs(UnmanagedType.LPWStr)] string path);

        // ---- Property reads (-1 when not live or the read failed)

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        public static extern int Sony_GetApertureRaw();

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        public static extern int Sony_GetShutterSpeedRaw();

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        public static extern int Sony_GetIsoRaw();

        /// <summary>0 manual, 1 autofocus, 2 any other camera value, -1 failed.</summary>
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        public static extern int Sony_GetFocusMode();

        // ---- Confirmed writes

        /// <summary>ISO from 1 to 0xFFFFFE; true once the camera reports it (about 2 s at most).</summary>
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool Sony_SetIso(uint iso);

        /// <summary>0 manual or 1 autofocus; true once the camera reports it.</summary>
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool Sony_SetFocusMode(int mode);

        // ---- Shutter and focus actions

        /// <summary>Half-press, release, half-press off: about 1.5 s.</summary>
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool Sony_Shoot();

        /// <summary>Release only, no half-press (manual focus): 35 ms.</summary>
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool Sony_ShootMF();

        /// <summary>Half-press for 500 ms, no picture.</summary>
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool Sony_AutoFocusPulse();

        // ---- Counters (any state, any thread)

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        public static extern int Sony_GetCapturedCount();

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        public static extern void Sony_ResetCapturedCount();

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        public static extern int Sony_GetDownloadCount();

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        public static extern void Sony_ResetDownloadCount();

        // ---- Camera events (Tessarin's own addition)

        /// <summary>
        /// A listener for <see cref="Tessarin_SetEventListener"/>: <paramref name="cameraEvent"/> points to a
        /// TessarinEvent valid only during the call (<see cref="CameraEvent.Read"/> copies it).
        /// </summary>
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void EventListener(IntPtr cameraEvent, IntPtr context);

        /// <summary>
        /// Attaches the one event listener (null detaches). Keep the delegate referenced while attached; once
        /// this returns, the previous one is not running and is not called again. <see cref="Events"/> shares it.
        /// </summary>
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        public static extern void Tessarin_SetEventListener(EventListener listener, IntPtr context);

        // ---- Camera identity (Tessarin's own addition)

        /// <summary>The serial number at <paramref name="index"/>, with the buffer rules of <see cref="Sony_GetCameraModelAt"/>.</summary>
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool Tessarin_GetCameraSerialAt(int index, [Out] char[] buffer, int bufferLength);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool Tessarin_ConnectCameraBySerial([MarshalAs(UnmanagedType.LPWStr)] string serial);

        // ---- Why a call failed (Tessarin's own addition; per thread)

        /// <summary>Why this thread's last library call failed (a <see cref="Failure"/>); none after a success.</summary>
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        public static extern int Tessarin_GetLastFailure();

        /// <summary>With <see cref="Failure.SdkRefused"/>, the SDK's code of the call that refused; else 0.</summary>
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        public static extern uint Tessarin_GetLastSdkError();

        /// <summary>The reason's ASCII name, in static storage: read it with <c>Marshal.PtrToStringAnsi</c>, never free it.</summary>
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        public static extern IntPtr Tessarin_FailureName(int failure);
    }
}
