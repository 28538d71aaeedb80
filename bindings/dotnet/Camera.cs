// A small wrapper over Native: one connection as an IDisposable, failures as exceptions.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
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
        /// <summary>The connection is not live: the camera dropped it, or it was closed.</summary>
        NotConnected,
        /// <summary>The camera or its SDK refused, or did not confirm in time.</summary>
        Refused,
        /// <summary>A shot's download did not come in the time allowed.</summary>
        DownloadTimeout,
    }

    /// <summary>A library call failed. <see cref="Operation"/> names the native function.</summary>
    public class TessarinException : Exception
    {
        public TessarinException(string operation, FailureKind kind, string detail)
            : base(operation + " failed: " + detail)
        {
            Operation = operation;
            Kind = kind;
        }

        /// <summary>The native function that failed, for example <c>Sony_Shoot</c>.</summary>
        public string Operation { get; }

        public FailureKind Kind { get; }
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
        // Downloads are matched to shots in order. `named` maps a download's number (the
        // counter after it) to the file the trace named; filled on SDK threads.
        readonly object tapGate = new object();
        readonly Dictionary<int, string> named = new Dictionary<int, string>();
        readonly HashSet<string> claimed = new HashSet<string>(StringComparer.OrdinalIgnoreCase);
        readonly LineSplitter splitter = new LineSplitter();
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
        public Camera(string model, string saveFolder)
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
                    throw new TessarinException("Sony_Initialize", FailureKind.Sdk, "the camera SDK could not be initialised");
                Trace.Subscribe(OnPiece);
                listening = true;
                bool connected = model == null ? Native.Sony_ConnectFirstCamera() : Native.Sony_ConnectCameraByModel(model);
                if (!connected)
                {
                    TessarinException fault;
                    try
                    {
                        fault = ConnectFault(model);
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
            lock (Slot)
            {
                bool own = open == null;
                if (own && !Native.Sony_Initialize())
                    throw new TessarinException("Sony_Initialize", FailureKind.Sdk, "the camera SDK could not be initialised");
                try
                {
                    return ListModels();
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
        /// when the camera reported the download without naming a file and no new file showed in the
        /// save folder.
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
            HashSet<string> filesBefore = wait ? FolderFiles() : null;
            string operation = manualFocus ? "Sony_ShootMF" : "Sony_Shoot";
            if (!(manualFocus ? Native.Sony_ShootMF() : Native.Sony_Shoot()))
                throw Failed(operation, "the camera refused the shot");
            Expect(before);
            if (pendingFrom == null)
                pendingFrom = before;
            if (!wait)
                return null;
            int number = expectedDownloads;
            if (!WaitForCount(number, timeout))
            {
                if (!Native.Sony_IsConnected())
                    throw new TessarinException(operation, FailureKind.NotConnected, "the connection was lost before the shot's download");
                throw new TessarinException(operation, FailureKind.DownloadTimeout, "no download of the shot within " + timeout);
            }
            pendingFrom = null; // downloads come in order: every earlier shot's has come too
            return FileOf(number, filesBefore);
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

        // On SDK threads. The library counts a download before it writes the line naming it.
        void OnPiece(string piece)
        {
            lock (tapGate)
            {
                foreach (string line in splitter.Feed(piece))
                {
                    string name = Trace.DownloadName(line);
                    if (name != null)
                        named[Native.Sony_GetDownloadCount()] = name;
                }
            }
        }

        HashSet<string> FolderFiles()
        {
            var files = new HashSet<string>(StringComparer.OrdinalIgnoreCase);
            if (SaveFolder == null)
                return files;
            try
            {
                foreach (string f in Directory.GetFiles(SaveFolder))
                    files.Add(Path.GetFileName(f));
            }
            catch (IOException)
            {
            }
            catch (UnauthorizedAccessException)
            {
            }
            return files;
        }

        // The file of download `number`: as the trace named it, else the newest new file in the save folder.
        string FileOf(int number, HashSet<string> filesBefore)
        {
            string name;
            lock (tapGate)
            {
                if (named.TryGetValue(number, out name))
                    named.Remove(number);
                foreach (int old in new List<int>(named.Keys))
                {
                    if (old < number)
                        named.Remove(old);
                }
            }
            if (name != null)
            {
                if (!Path.IsPathRooted(name) && SaveFolder != null)
                    name = Path.Combine(SaveFolder, name);
                claimed.Add(Path.GetFileName(name));
                return name;
            }
            if (SaveFolder == null)
                return null;
            string newest = null;
            DateTime newestTime = DateTime.MinValue;
            foreach (string f in FolderFiles())
            {
                if (filesBefore.Contains(f) || claimed.Contains(f))
                    continue;
                DateTime written = File.GetLastWriteTimeUtc(Path.Combine(SaveFolder, f));
                if (newest == null || written > newestTime || (written == newestTime && string.CompareOrdinal(f, newest) > 0))
                {
                    newest = f;
                    newestTime = written;
                }
            }
            if (newest == null)
                return null;
            claimed.Add(newest);
            return Path.Combine(SaveFolder, newest);
        }

        void StopListening()
        {
            if (listening)
            {
                Trace.Unsubscribe(OnPiece);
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
                    throw Failed("Sony_SetIso", "the camera did not confirm ISO " + value);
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
                    throw Failed("Sony_SetFocusMode", "the camera did not confirm focus mode " + value);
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

        // The library answers only false; whether the link was live tells the two causes apart.
        static TessarinException Failed(string operation, string refused)
        {
            if (!Native.Sony_IsConnected())
                return new TessarinException(operation, FailureKind.NotConnected, "not connected to a camera");
            return new TessarinException(operation, FailureKind.Refused, refused);
        }

        static int Reading(string operation, int value)
        {
            if (value == -1)
                throw Failed(operation, "the camera did not answer");
            return value;
        }

        static TessarinException ConnectFault(string model)
        {
            string operation = model == null ? "Sony_ConnectFirstCamera" : "Sony_ConnectCameraByModel";
            if (Native.Sony_GetCameraCount() == 0)
                return new TessarinException(operation, FailureKind.NoCamera, "no camera found");
            if (model != null)
            {
                IList<string> models = ListModels();
                if (!models.Contains(model))
                    return new TessarinException(operation, FailureKind.NoSuchModel,
                        "no camera of model '" + model + "' (found: " + string.Join(", ", models) + ")");
            }
            return new TessarinException(operation, FailureKind.Refused, "the camera did not confirm the connection");
        }

        static IList<string> ListModels()
        {
            int count = Native.Sony_GetCameraCount();
            if (count < 0)
                throw new TessarinException("Sony_GetCameraCount", FailureKind.Sdk, "the camera SDK could not list the cameras");
            var models = new List<string>(count);
            for (int i = 0; i < count; i++)
                models.Add(ModelAt(i));
            return models;
        }

        // The library cuts a long name to the buffer without saying so: a name that fills the
        // buffer is read again with a larger one.
        static string ModelAt(int index)
        {
            for (int capacity = FirstModelBuffer;; capacity *= 4)
            {
                var buffer = new char[capacity];
                if (!Native.Sony_GetCameraModelAt(index, buffer, buffer.Length))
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
