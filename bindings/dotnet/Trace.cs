// The library's trace in-process, through Tessarin_SetDebugListener (Tessarin's own
// addition beside the 22 functions), on Windows and Linux alike.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

namespace Tessarin
{
    /// <summary>
    /// The texts of the library's trace lines, and its one listener slot shared by everyone who listens:
    /// <see cref="Subscribe"/> hands each piece to a subscriber and <see cref="TraceCapture"/> collects them.
    /// The files of downloads come from the camera events (<see cref="Events"/>), not from the trace.
    /// </summary>
    public static class Trace
    {
        public const string Connected = "SONY: camera connected";
        public const string Disconnected = "SONY: camera disconnected";
        public const string SdkError = "SONY: SDK error";
        public const string ImageCaptured = "SONY: image captured";
        public const string TransferStarted = "SONY: file transfer started";
        public const string TransferCompleted = "SONY: file transfer completed";
        public const string TransferError = "SONY: file transfer error";
        /// <summary>Followed by the file, after <see cref="TransferCompleted"/>.</summary>
        public const string FilePrefix = "SONY FILE: ";
        /// <summary>Followed by 0x and eight upper-case hex digits.</summary>
        public const string WarningPrefix = "SONY WARNING: ";

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void NativeListener(IntPtr piece, IntPtr context);

        [DllImport(Native.LibraryName, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode, ExactSpelling = true)]
        static extern void Tessarin_SetDebugListener(NativeListener listener, IntPtr context);

        static readonly object Gate = new object();
        static readonly object AttachGate = new object();
        static List<Action<string>> subscribers = new List<Action<string>>();
        // Kept here while attached: the native side holds only a pointer to its thunk.
        static NativeListener attached;

        /// <summary>
        /// Calls <paramref name="subscriber"/> with every trace piece, on SDK threads, until
        /// <see cref="Unsubscribe"/>. A line can come as several pieces; see <see cref="LineSplitter"/>.
        /// Subscribers must not block; an exception one throws is dropped.
        /// </summary>
        public static void Subscribe(Action<string> subscriber)
        {
            if (subscriber == null)
                throw new ArgumentNullException(nameof(subscriber));
            lock (AttachGate)
            {
                if (attached == null)
                {
                    var listener = new NativeListener(Deliver);
                    Tessarin_SetDebugListener(listener, IntPtr.Zero);
                    attached = listener;
                    // SDK threads must not call into a runtime that is shutting down.
                    AppDomain.CurrentDomain.ProcessExit += (sender, e) => Detach();
                }
            }
            lock (Gate)
                subscribers = new List<Action<string>>(subscribers) { subscriber };
        }

        /// <summary>Removes <paramref name="subscriber"/>; once this returns it is not running and is not called again.</summary>
        public static void Unsubscribe(Action<string> subscriber)
        {
            lock (Gate)
            {
                var rest = new List<Action<string>>(subscribers);
                rest.Remove(subscriber);
                subscribers = rest;
            }
        }

        /// <summary>
        /// Empties the library's listener slot: nothing is delivered afterwards, to anyone.
        /// It waits for a delivery in progress, so a subscriber calling it would wait for itself:
        /// from a subscriber it throws <see cref="InvalidOperationException"/> instead.
        /// </summary>
        public static void Detach()
        {
            if (delivering)
                throw new InvalidOperationException("Trace.Detach cannot be called from a trace subscriber");
            lock (AttachGate)
            {
                if (attached == null)
                    return;
                Tessarin_SetDebugListener(null, IntPtr.Zero);
                attached = null;
            }
        }

        [ThreadStatic]
        static bool delivering;

        // Pieces are handed out under Gate, so that Unsubscribe waits for a delivery in progress.
        static void Deliver(IntPtr piece, IntPtr context)
        {
            try
            {
                string text = Marshal.PtrToStringUni(piece) ?? "";
                delivering = true;
                try
                {
                    lock (Gate)
                    {
                        foreach (Action<string> subscriber in subscribers)
                        {
                            try
                            {
                                subscriber(text);
                            }
                            catch (Exception)
                            {
                            }
                        }
                    }
                }
                finally
                {
                    delivering = false;
                }
            }
            catch (Exception)
            {
                // Nothing may unwind into the library.
            }
        }
    }

    /// <summary>Joins trace pieces into lines: a line can come as several pieces (prefix, file name, newline).</summary>
    public sealed class LineSplitter
    {
        readonly StringBuilder partial = new StringBuilder();

        /// <summary>The lines <paramref name="piece"/> completes, without their newline.</summary>
        public IList<string> Feed(string piece)
        {
            var lines = new List<string>();
            foreach (char c in piece)
            {
                if (c == '\n')
                {
                    lines.Add(partial.ToString());
                    partial.Clear();
                }
                else
                {
                    partial.Append(c);
                }
            }
            return lines;
        }
    }

    /// <summary>
    /// Collects the trace from construction to <see cref="Dispose"/>, with an optional echo of each piece:
    /// <c>using (var trace = new TraceCapture(Console.Error.Write)) { ... }</c>.
    /// </summary>
    public sealed class TraceCapture : IDisposable
    {
        readonly object gate = new object();
        readonly StringBuilder text = new StringBuilder();
        readonly Action<string> echo;
        bool disposed;

        public TraceCapture() : this(null)
        {
        }

        public TraceCapture(Action<string> echo)
        {
            this.echo = echo;
            Trace.Subscribe(Add);
        }

        /// <summary>Everything received so far, pieces joined.</summary>
        public string Text
        {
            get
            {
                lock (gate)
                    return text.ToString();
            }
        }

        /// <summary>The complete lines received so far, without their newline.</summary>
        public IList<string> Lines()
        {
            string all = Text;
            int end = all.LastIndexOf('\n');
            return end < 0 ? new List<string>() : new List<string>(all.Substring(0, end).Split('\n'));
        }

        /// <summary>Stops collecting. Safe to repeat.</summary>
        public void Dispose()
        {
            if (disposed)
                return;
            disposed = true;
            Trace.Unsubscribe(Add);
        }

        void Add(string piece)
        {
            lock (gate)
                text.Append(piece);
            if (echo != null)
                echo(piece);
        }
    }
}
