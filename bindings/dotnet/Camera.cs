// A small wrapper over Native: one connection as an IDisposable, failures as exceptions.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Threading;

namespace Tessarin
{
    /// <summary>The focus mode as the library reports it.</summary>
    public enum FocusMode
    {
        /// <summary>Manual focus (camera value 2).</summary>
        Manual = 0,
        /// <summary>Autofocus (camera value 1).</summary>
        Auto = 1,
        /// <summary>Any other camera value; it can be read, not set.</summary>
        Other = 2,
    }

    /// <summary>What went wrong, for a <see cref="TessarinException"/>.</summary>
    public enum FailureKind
    {
        /// <summary>The camera SDK could not be started or could not list the cameras.</summary>
        Sdk,
        /// <summary>No camera is attached.</summary>
        NoCamera,
        /// <summary>No attached camera has the model asked for.</summary>
        NoSuchModel,
        /// <summary>No attached camera has the serial number asked for.</summary>
        NoSuchSerial,
        /// <summary>The connection is not live: the camera dropped it, or it was closed.</summary>
        NotConnected,
        /// <summary>The camera or its SDK refused.</summary>
        Refused,
        /// <summary>The camera did not confirm a setting or the connection in time.</summary>
        NotConfirmed,
        /// <summary>A shot's download did not come in the time allowed.</summary>
        DownloadTimeout,
        /// <summary>The camera reported that the shot's file transfer failed: its file will not come.</summary>
        TransferFailed,
    }

    /// <summary>
    /// A library call failed. <see cref="Operation"/> names the native function, <see cref="Reason"/> the
    /// library's reason for it and <see cref="SdkCode"/> the SDK's code.
    /// </summary>
    public class TessarinException : Exception
    {
        public TessarinException(string operation, FailureKind kind, string detail)
            : this(operation, kind, detail, Failure.None, 0)
        {
        }

        public TessarinException(string operation, FailureKind kind, string detail, Failure reason, uint sdkCode)
            : base(operation + " failed: " + detail)
        {
            Operation = operation;
            Kind = kind;
            Reason = reason;
            SdkCode = sdkCode;
        }

        /// <summary>The native function that failed, for example <c>Sony_Shoot</c>.</summary>
        public string Operation { get; }

        public FailureKind Kind { get; }

        /// <summary>The library's reason (<see cref="Failure.None"/> when the binding found the fault itself).</summary>
        public Failure Reason { get; }

        /// <summary>With <see cref="Failure.SdkRefused"/> the SDK's code, with <see cref="FailureKind.TransferFailed"/> the transfer notice's; else 0.</summary>
        public uint SdkCode { get; }
    }

    /// <summary>An attached camera: its position, model and serial number (null when it could not be read).</summary>
    public sealed class CameraInfo
    {
        public int Position { get; internal set; }
        public string Model { get; internal set; }
        public string Serial { get; internal set; }
    }

    /// <summary>
    /// One camera connection: the constructor initialises the SDK and connects, <see cref="Dispose"/>
    /// disconnects and releases it. The library holds one connection per process, so only one
    /// <c>Camera</c> can be open at a time; use it from one thread at a time, and do not mix it
    /// with calls to <see cref="Native"/> that change the library's state.
    /// </summary>
    public sealed class Camera : IDisposable
    {
        /// <summary>The highest ISO value <see cref="Iso"/> accepts.</summary>
        public const int IsoMax = 0xFFFFFE;

        /// <summary>How long <see cref="Shoot(bool)"/> waits for a download unless told otherwise.</summary>
        public static readonly TimeSpan DefaultDownloadTimeout = TimeSpan.FromSeconds(15);

        const int PollMilliseconds = 20;
        const int FirstModelBuffer = 64;
        const int MaxModelBuffer = 4096;

        static readonly object Slot = new object();
        static Camera open;

        bool disposed;
        bool shotTaken;
        int expectedDownloads;
        // Shots in line for their files, oldest first: downloads and transfer errors come in the
        // order of the shots. Filled from the camera events, on SDK threads.
        sealed class Press
        {
            public string Folder;
            public bool Ended;
            public EventKind End; // DownloadCompleted, TransferError, or Disconnected for a lost link
            public string File;
            public uint Code;
        }
        readonly object lineGate = new object();
        readonly LinkedList<Press> line = new LinkedList<Press>();
        bool listening;

        /// <summary>Connects to the first attached camera.</summary>
        public Camera() : this(null)
        {
        }

        /// <summary>Connects to the first camera whose model is exactly <paramref name="model"/>, or the first camera when it is null.</summary>
        public Camera(string model) : this(model, null)
        {
        }

        /// <summary>
        /// Connects to the first camera of <paramref name="model"/> (any camera when null) and, when
        /// <paramref name="saveFolder"/> is given, creates that folder and points the downloads at it.
        /// </summary>
        public Camera(string model, string saveFolder) : this(model, null, saveFolder)
        {
        }

        /// <summary>
        /// Connects to the camera whose serial number (as <see cref="List"/> gives it) is exactly
        /// <paramref name="serial"/> and, when <paramref name="saveFolder"/> is given, points the downloads there.
        /// </summary>
        public static Camera WithSerial(string serial, string saveFolder = null)
        {
            if (serial == null)
                throw new ArgumentNullException(nameof(serial));
            if (serial.Length == 0)
                throw new ArgumentException("the serial number is empty", nameof(serial));
            return new Camera(null, serial, saveFolder);
        }

        Camera(string model, string serial, string saveFolder)
        {
            if (saveFolder != null && saveFolder.Length == 0)
                throw new ArgumentException("the save folder is empty", nameof(saveFolder));
            if (model != null && model.Length == 0)
                throw new ArgumentException("the model name is empty", nameof(model));
            lock (Slot)
            {
                if (open != null)
                    throw new InvalidOperationException("a Camera is already open in this process (the library holds one connection); dispose it first");
                if (!Native.Sony_Initialize())
                    throw Reasoned("Sony_Initialize", FailureKind.Sdk, "the camera SDK could not be initialised");
                Events.Subscribe(OnEvent);
                listening = true;
                bool connected = serial != null ? Native.Tessarin_ConnectCameraBySerial(serial)
                               : model != null ? Native.Sony_ConnectCameraByModel(model)
                                               : Native.Sony_ConnectFirstCamera();
                if (!connected)
                {
                    var why = (Failure)Native.Tessarin_GetLastFailure();
                    uint code = Native.Tessarin_GetLastSdkError();
                    TessarinException fault;
                    try
                    {
                        fault = ConnectFault(model, serial, why, code);
                    }
                    finally
                    {
                        StopListening();
                        Native.Sony_Release();
                    }
                    throw fault;
                }
                open = this;
            }
            if (saveFolder != null)
            {
                try
                {
                    SetSaveFolder(saveFolder);
                }
                catch
                {
                    Dispose();
                    throw;
                }
            }
        }

        /// <summary>
        /// The model names of the attached cameras, by position; null at a position whose name could
        /// not be read. Starts and releases the SDK for the call when no <c>Camera</c> is open.
        /// </summary>
        public static IList<string> Cameras()
        {
            return List().Select(c => c.Model).ToList();
        }

        /// <summary>
        /// The attached cameras by position, with their models and serial numbers. Starts and releases the
        /// SDK for the call when no <c>Camera</c> is open.
        /// </summary>
        public static IList<CameraInfo> List()
        {
            lock (Slot)
            {
                bool own = open == null;
                if (own && !Native.Sony_Initialize())
                    throw Reasoned("Sony_Initialize", FailureKind.Sdk, "the camera SDK could not be initialised");
                try
                {
                    return ListCameras();
                }
                finally
                {
                    if (own)
                        Native.Sony_Release();
                }
            }
        }

        /// <summary>Whether the camera reports the connection as up.</summary>
        public bool IsConnected
        {
            get
            {
                ThrowIfDisposed();
                return Native.Sony_IsConnected();
            }
        }

        /// <summary>The folder given to <see cref="SetSaveFolder"/> as a full path; null until then.</summary>
        public string SaveFolder { get; private set; }

        /// <summary>Creates <paramref name="path"/> when missing and points the camera's downloads at it.</summary>
        public string SetSaveFolder(string path)
        {
            ThrowIfDisposed();
            if (string.IsNullOrEmpty(path))
                throw new ArgumentException("the save folder is empty", nameof(path));
            string full = Path.GetFullPath(path);
            Directory.CreateDirectory(full);
            if (!Native.Sony_SetSavePath(full))
                throw Failed("Sony_SetSavePath", "the camera refused the save folder " + full);
            SaveFolder = full;
            return full;
        }

        /// <summary>Takes a picture with an autofocus half-press (about 1.5 s). The download comes later: see <see cref="WaitForDownload"/>.</summary>
        public void Shoot()
        {
            Take(false, false, TimeSpan.Zero);
        }

        /// <summary>
        /// Takes a picture with an autofocus half-press; with <paramref name="wait"/>, then waits up to
        /// <see cref="DefaultDownloadTimeout"/> for this shot's own download and returns its file.
        /// </summary>
        public string Shoot(bool wait)
        {
            return Take(false, wait, DefaultDownloadTimeout);
        }

        /// <summary>
        /// Takes a picture with an autofocus half-press; with <paramref name="wait"/>, then waits for this
        /// shot's own download and returns its file as a full path. Downloads are matched to shots in order,
        /// so a late download of an earlier shot is never taken for this one. Throws a
        /// <see cref="TessarinException"/> of kind <see cref="FailureKind.DownloadTimeout"/> when
        /// <paramref name="timeout"/> passes first. The result is null without <paramref name="wait"/>, and
        /// when the camera reported the download without naming a file. A kind of
        /// <see cref="FailureKind.TransferFailed"/> comes at once when the camera reports the shot's transfer
        /// failed, <see cref="FailureKind.NotConnected"/> when the link goes first.
        /// </summary>
        public string Shoot(bool wait, TimeSpan timeout)
        {
            return Take(false, wait, timeout);
        }

        /// <summary>Takes a picture without a half-press, for manual focus (35 ms).</summary>
        public void ShootManualFocus()
        {
            Take(true, false, TimeSpan.Zero);
        }

        /// <summary>As <see cref="Shoot(bool)"/>, without a half-press.</summary>
        public string ShootManualFocus(bool wait)
        {
            return Take(true, wait, DefaultDownloadTimeout);
        }

        /// <summary>As <see cref="Shoot(bool, TimeSpan)"/>, without a half-press.</summary>
        public string ShootManualFocus(bool wait, TimeSpan timeout)
        {
            return Take(true, wait, timeout);
        }

        /// <summary>
        /// True once <paramref name="count"/> downloads were counted since the first shot not yet waited
        /// for (by this method, <see cref="WaitForDownload"/> or a waiting shot), or since this call when
        /// there is none; false when <paramref name="timeout"/> passes first.
        /// </summary>
        public bool WaitForDownloads(int count, TimeSpan timeout)
        {
            ThrowIfDisposed();
            if (count < 0)
                throw new ArgumentOutOfRangeException(nameof(count), count, "the count is negative");
            CheckTimeout(timeout);
            int from = pendingFrom ?? Native.Sony_GetDownloadCount();
            if (!WaitForCount(from + count, timeout))
                return false;
            pendingFrom = null;
            return true;
        }

        int? pendingFrom;

        string Take(bool manualFocus, bool wait, TimeSpan timeout)
        {
            ThrowIfDisposed();
            if (wait)
                CheckTimeout(timeout);
            int before = Native.Sony_GetDownloadCount();
            string operation = manualFocus ? "Sony_ShootMF" : "Sony_Shoot";
            // In line before the call: the file may come while the call still runs.
            var press = new Press { Folder = SaveFolder };
            LinkedListNode<Press> node;
            lock (lineGate)
                node = line.AddLast(press);
            if (!(manualFocus ? Native.Sony_ShootMF() : Native.Sony_Shoot()))
            {
                TessarinException fault = Failed(operation, "the camera refused the shot");
                lock (lineGate)
                {
                    if (node.List != null)
                        line.Remove(node);
                }
                throw fault;
            }
            Expect(before);
            if (pendingFrom == null)
                pendingFrom = before;
            if (!wait)
                return null;
            lock (lineGate)
            {
                // A shot that runs out stays in line: its late file is no later shot's.
                bool endless = timeout == Timeout.InfiniteTimeSpan;
                Stopwatch clock = Stopwatch.StartNew();
                while (!press.Ended)
                {
                    TimeSpan left = timeout - clock.Elapsed;
                    if (!endless && left <= TimeSpan.Zero)
                        break;
                    Monitor.Wait(lineGate, endless ? Timeout.InfiniteTimeSpan : left);
                }
            }
            if (!press.Ended)
            {
                if (!Native.Sony_IsConnected())
                    throw new TessarinException(operation, FailureKind.NotConnected, "the connection was lost before the shot's download");
                throw new TessarinException(operation, FailureKind.DownloadTimeout, "no download of the shot within " + timeout);
            }
            if (press.End == EventKind.TransferError)
                throw new TessarinException(operation, FailureKind.TransferFailed,
                    "the camera could not transfer the shot's file (code 0x" + press.Code.ToString("X8") + ")", Failure.None, press.Code);
            if (press.End != EventKind.DownloadCompleted)
                throw new TessarinException(operation, FailureKind.NotConnected, "the connection was lost before the shot's download");
            if (Native.Sony_GetDownloadCount() >= expectedDownloads)
                pendingFrom = null; // downloads come in order: every earlier shot's has come too
            return press.File;
        }

        static void CheckTimeout(TimeSpan timeout)
        {
            if (timeout < TimeSpan.Zero && timeout != Timeout.InfiniteTimeSpan)
                throw new ArgumentOutOfRangeException(nameof(timeout), "the timeout is negative");
        }

        bool WaitForCount(int target, TimeSpan timeout)
        {
            bool endless = timeout == Timeout.InfiniteTimeSpan;
            Stopwatch clock = Stopwatch.StartNew();
            while (true)
            {
                if (Native.Sony_GetDownloadCount() >= target)
                    return true;
                TimeSpan left = timeout - clock.Elapsed;
                if (!endless && left <= TimeSpan.Zero)
                    return false;
                int pause = endless ? PollMilliseconds : (int)Math.Min(PollMilliseconds, Math.Ceiling(left.TotalMilliseconds));
                Thread.Sleep(pause);
            }
        }

        // On SDK threads, after the library's counters changed.
        void OnEvent(CameraEvent e)
        {
            lock (lineGate)
            {
                if ((e.Kind == EventKind.DownloadCompleted || e.Kind == EventKind.TransferError) && line.Count > 0)
                {
                    Press press = line.First.Value;
                    line.RemoveFirst();
                    press.End = e.Kind;
                    press.Code = e.Code;
                    if (e.Kind == EventKind.DownloadCompleted && e.Path != null)
                        press.File = Path.IsPathRooted(e.Path) || press.Folder == null ? e.Path : Path.Combine(press.Folder, e.Path);
                    press.Ended = true;
                }
                else if (e.Kind == EventKind.Disconnected || e.Kind == EventKind.SdkError)
                {
                    foreach (Press press in line)
                    {
                        press.End = EventKind.Disconnected;
                        press.Code = e.Code;
                        press.Ended = true;
                    }
                    line.Clear();
                }
                Monitor.PulseAll(lineGate);
            }
        }

        void StopListening()
        {
            if (listening)
            {
                Events.Unsubscribe(OnEvent);
                listening = false;
            }
        }

        /// <summary>Focuses with a 500 ms half-press, without taking a picture.</summary>
        public void FocusPulse()
        {
            ThrowIfDisposed();
            if (!Native.Sony_AutoFocusPulse())
                throw Failed("Sony_AutoFocusPulse", "the camera refused the half-press");
        }

        /// <summary>
        /// Waits until the picture of the last shot has been downloaded: true when it has, false when
        /// <paramref name="timeout"/> passed first (<see cref="Timeout.InfiniteTimeSpan"/> waits without end).
        /// Each shot expects one download more than the counter showed before it, or than the shot
        /// before it expected, so shots taken back to back each wait for their own download.
        /// </summary>
        public bool WaitForDownload(TimeSpan timeout)
        {
            ThrowIfDisposed();
            bool endless = timeout == Timeout.InfiniteTimeSpan;
            if (timeout < TimeSpan.Zero && !endless)
                throw new ArgumentOutOfRangeException(nameof(timeout), "the timeout is negative");
            if (!shotTaken)
                throw new InvalidOperationException("no shot has been taken on this Camera");
            if (!WaitForCount(expectedDownloads, timeout))
                return false;
            pendingFrom = null;
            return true;
        }

        /// <summary>ISO in the camera's encoding. Setting it (1 to <see cref="IsoMax"/>) waits up to about 2 s for the camera to confirm.</summary>
        public int Iso
        {
            get
            {
                ThrowIfDisposed();
                return Reading("Sony_GetIsoRaw", Native.Sony_GetIsoRaw());
            }
            set
            {
                ThrowIfDisposed();
                if (value < 1 || value > IsoMax)
                    throw new ArgumentOutOfRangeException(nameof(value), value, "ISO must be from 1 to " + IsoMax);
                if (!Native.Sony_SetIso((uint)value))
                    throw Failed("Sony_SetIso", "the camera refused ISO " + value, "the camera did not confirm ISO " + value);
            }
        }

        /// <summary>The focus mode. Only <see cref="FocusMode.Manual"/> and <see cref="FocusMode.Auto"/> can be set; setting waits for the camera to confirm.</summary>
        public FocusMode FocusMode
        {
            get
            {
                ThrowIfDisposed();
                return (FocusMode)Reading("Sony_GetFocusMode", Native.Sony_GetFocusMode());
            }
            set
            {
                ThrowIfDisposed();
                if (value != FocusMode.Manual && value != FocusMode.Auto)
                    throw new ArgumentException("only Manual and Auto can be set, not " + value, nameof(value));
                if (!Native.Sony_SetFocusMode((int)value))
                    throw Failed("Sony_SetFocusMode", "the camera refused focus mode " + value, "the camera did not confirm focus mode " + value);
            }
        }

        /// <summary>Aperture in the camera's encoding (low 16 bits).</summary>
        public int ApertureRaw
        {
            get
            {
                ThrowIfDisposed();
                return Reading("Sony_GetApertureRaw", Native.Sony_GetApertureRaw());
            }
        }

        /// <summary>Shutter speed in the camera's encoding. A value whose 32 bits are all set reads as a failure.</summary>
        public int ShutterSpeedRaw
        {
            get
            {
                ThrowIfDisposed();
                return Reading("Sony_GetShutterSpeedRaw", Native.Sony_GetShutterSpeedRaw());
            }
        }

        /// <summary>Captures the camera reported since this connection was made.</summary>
        public int CapturedCount
        {
            get
            {
                ThrowIfDisposed();
                return Native.Sony_GetCapturedCount();
            }
        }

        /// <summary>Downloads completed since this connection was made.</summary>
        public int DownloadCount
        {
            get
            {
                ThrowIfDisposed();
                return Native.Sony_GetDownloadCount();
            }
        }

        /// <summary>Disconnects and releases the SDK. Safe to repeat.</summary>
        public void Dispose()
        {
            lock (Slot)
            {
                if (disposed)
                    return;
                disposed = true;
                StopListening();
                Native.Sony_Disconnect();
                Native.Sony_Release();
                open = null;
            }
        }

        void ThrowIfDisposed()
        {
            if (disposed)
                throw new ObjectDisposedException(nameof(Camera));
        }

        void Expect(int downloadsBefore)
        {
            expectedDownloads = Math.Max(expectedDownloads, downloadsBefore) + 1;
            shotTaken = true;
        }

        // By the library's reason for the call that just failed, read first, on this thread.
        static TessarinException Failed(string operation, string refused, string late = null)
        {
            var why = (Failure)Native.Tessarin_GetLastFailure();
            uint code = Native.Tessarin_GetLastSdkError();
            // A link gone by the end of the call ended it, even when it went during the call's wait.
            if (why != Failure.NotConnected && !Native.Sony_IsConnected())
                return new TessarinException(operation, FailureKind.NotConnected, "not connected to a camera", why, code);
            switch (why)
            {
                case Failure.NotConnected:
                    return new TessarinException(operation, FailureKind.NotConnected, "not connected to a camera", why, code);
                case Failure.NotConfirmed:
                    return new TessarinException(operation, FailureKind.NotConfirmed, late ?? refused + " (not confirmed in time)", why, code);
                default:
                    return new TessarinException(operation, FailureKind.Refused, refused + CodeText(code), why, code);
            }
        }

        static TessarinException Reasoned(string operation, FailureKind kind, string detail)
        {
            var why = (Failure)Native.Tessarin_GetLastFailure();
            uint code = Native.Tessarin_GetLastSdkError();
            return new TessarinException(operation, kind, detail + CodeText(code), why, code);
        }

        static string CodeText(uint code)
        {
            return code == 0 ? "" : " (SDK code 0x" + code.ToString("X8") + ")";
        }

        static int Reading(string operation, int value)
        {
            if (value == -1)
                throw Failed(operation, "the camera did not answer");
            return value;
        }

        static TessarinException ConnectFault(string model, string serial, Failure why, uint code)
        {
            string operation = serial != null ? "Tessarin_ConnectCameraBySerial"
                             : model != null ? "Sony_ConnectCameraByModel" : "Sony_ConnectFirstCamera";
            if (why == Failure.NoSuchCamera)
            {
                IList<CameraInfo> cameras = ListCameras();
                if (cameras.Count == 0)
                    return new TessarinException(operation, FailureKind.NoCamera, "no camera found", why, code);
                if (serial != null)
                    return new TessarinException(operation, FailureKind.NoSuchSerial, "no camera with serial '" + serial + "' (found: " +
                        string.Join(", ", cameras.Select(c => c.Serial ?? "?")) + ")", why, code);
                return new TessarinException(operation, FailureKind.NoSuchModel, "no camera of model '" + model + "' (found: " +
                    string.Join(", ", cameras.Select(c => c.Model)) + ")", why, code);
            }
            if (why == Failure.NoConnectionNotice)
                return new TessarinException(operation, FailureKind.NotConfirmed, "the camera did not confirm the connection", why, code);
            return new TessarinException(operation, FailureKind.Refused, "the camera SDK refused the connection" + CodeText(code), why, code);
        }

        static IList<CameraInfo> ListCameras()
        {
            int count = Native.Sony_GetCameraCount();
            if (count < 0)
                throw Reasoned("Sony_GetCameraCount", FailureKind.Sdk, "the camera SDK could not list the cameras");
            var cameras = new List<CameraInfo>(count);
            for (int i = 0; i < count; i++)
                cameras.Add(new CameraInfo { Position = i, Model = TextAt(Native.Sony_GetCameraModelAt, i), Serial = TextAt(Native.Tessarin_GetCameraSerialAt, i) });
            return cameras;
        }

        // The library cuts a long name to the buffer without saying so: a name that fills the
        // buffer is read again with a larger one.
        static string TextAt(Func<int, char[], int, bool> read, int index)
        {
            for (int capacity = FirstModelBuffer;; capacity *= 4)
            {
                var buffer = new char[capacity];
                if (!read(index, buffer, buffer.Length))
                    return null;
                int length = Array.IndexOf(buffer, '\0');
                if (length < 0)
                    length = capacity;
                if (length < capacity - 1 || capacity >= MaxModelBuffer)
                    return new string(buffer, 0, length);
            }
        }
    }
}
