// Every declaration in Tessarin.Native against include/tessarin.h (named by TESSARIN_HEADER):
// name, result, parameters and their marshalling, so the two cannot drift apart.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;
using NUnit.Framework;

namespace Tessarin.Tests
{
    [TestFixture]
    public class HeaderTest
    {
        // How each C type of the header must be declared, written as C# would spell it.
        static readonly Dictionary<string, string> Results = new Dictionary<string, string>
        {
            { "bool", "[return: MarshalAs(UnmanagedType.I1)] bool" },
            { "void", "void" },
            { "int32_t", "int" },
            { "uint32_t", "uint" },
            { "const char *", "System.IntPtr" }, // static text: read, never freed by the marshaller
        };

        static readonly Dictionary<string, string> Parameters = new Dictionary<string, string>
        {
            { "int32_t", "int" },
            { "uint32_t", "uint" },
            { "const TessarinChar *", "[MarshalAs(UnmanagedType.LPWStr)] string" },
            { "TessarinChar *", "[Out] char[]" },
            { "void *", "System.IntPtr" },
            { "TessarinEventListener", "Tessarin.Native+EventListener" },
        };

        const string Import = "[DllImport(\"tessarin\", CallingConvention.Cdecl, CharSet.Unicode, ExactSpelling)]";

        static readonly Regex Prototype = new Regex(@"TESSARIN_API\s+((?:const\s+)?\w+\s*\*?)\s*TESSARIN_CALL\s+(\w+)\(([^)]*)\)");
        // Declared by Trace and checked by its own test below.
        const string DebugListener = "Tessarin_SetDebugListener";
        static readonly Regex Parameter = new Regex(@"^(.*?)\s*\b(\w+)$");

        // name -> the declaration the header asks for.
        static Dictionary<string, string> Expected()
        {
            string text = File.ReadAllText(Environment.GetEnvironmentVariable("TESSARIN_HEADER"));
            var expected = new Dictionary<string, string>();
            foreach (Match m in Prototype.Matches(text))
            {
                string result = Regex.Replace(m.Groups[1].Value.Trim(), @"\s*\*", " *"), name = m.Groups[2].Value;
                if (name == DebugListener)
                    continue;
                Assert.That(Results.ContainsKey(result), "{0}: no C# mapping for the result type {1}", name, result);
                var args = new List<string>();
                foreach (string raw in m.Groups[3].Value.Split(','))
                {
                    string p = Regex.Replace(raw.Trim(), @"\s+", " ");
                    if (p == "" || p == "void")
                        continue;
                    Match pm = Parameter.Match(p);
                    string type = Regex.Replace(pm.Groups[1].Value, @"\s*\*", " *");
                    Assert.That(Parameters.ContainsKey(type), "{0}: no C# mapping for the parameter type {1}", name, type);
                    args.Add(Parameters[type] + " " + pm.Groups[2].Value);
                }
                expected.Add(name, Signature(Import, Results[result], name, args));
            }
            return expected;
        }

        static string Signature(string import, string result, string name, IEnumerable<string> args)
        {
            return import + " " + result + " " + name + "(" + string.Join(", ", args) + ")";
        }

        // The same text read back from what the compiler made of Native.
        static string Declared(MethodInfo method)
        {
            var import = (DllImportAttribute)Attribute.GetCustomAttribute(method, typeof(DllImportAttribute));
            if (import == null)
                return "not a DllImport: " + method;
            var flags = new List<string> { "\"" + import.Value + "\"", "CallingConvention." + import.CallingConvention, "CharSet." + import.CharSet };
            if (import.ExactSpelling)
                flags.Add("ExactSpelling");
            if (import.SetLastError)
                flags.Add("SetLastError");
            if (!import.PreserveSig)
                flags.Add("PreserveSig = false");
            if (import.EntryPoint != method.Name)
                flags.Add("EntryPoint = \"" + import.EntryPoint + "\"");
            string result = Marshalling(method.ReturnParameter, "return: ") + CSharpName(method.ReturnType);
            var args = method.GetParameters().Select(p =>
                (p.IsIn ? "[In] " : "") + (p.IsOut ? "[Out] " : "") + Marshalling(p, "") + CSharpName(p.ParameterType) + " " + p.Name);
            return Signature("[DllImport(" + string.Join(", ", flags) + ")]", result, method.Name, args);
        }

        static string Marshalling(ParameterInfo p, string target)
        {
            var m = (MarshalAsAttribute)Attribute.GetCustomAttribute(p, typeof(MarshalAsAttribute));
            if (m == null)
                return "";
            var text = new StringBuilder("[" + target + "MarshalAs(UnmanagedType." + m.Value);
            if (m.Value == UnmanagedType.LPArray && m.ArraySubType != 0)
                text.Append(", ArraySubType = UnmanagedType." + m.ArraySubType);
            if (m.SizeConst != 0)
                text.Append(", SizeConst = " + m.SizeConst);
            return text.Append(")] ").ToString();
        }

        static string CSharpName(Type t)
        {
            if (t.IsByRef)
                return "ref " + CSharpName(t.GetElementType());
            if (t.IsArray)
                return CSharpName(t.GetElementType()) + "[]";
            switch (Type.GetTypeCode(t))
            {
                case TypeCode.Boolean: return "bool";
                case TypeCode.Char: return "char";
                case TypeCode.Byte: return "byte";
                case TypeCode.SByte: return "sbyte";
                case TypeCode.Int16: return "short";
                case TypeCode.UInt16: return "ushort";
                case TypeCode.Int32: return "int";
                case TypeCode.UInt32: return "uint";
                case TypeCode.Int64: return "long";
                case TypeCode.UInt64: return "ulong";
                case TypeCode.String: return "string";
            }
            return t == typeof(void) ? "void" : t.FullName;
        }

        [Test]
        public void EveryFunctionIsDeclaredAsTheHeaderSays()
        {
            Dictionary<string, string> expected = Expected();
            Assert.AreEqual(22, expected.Keys.Count(n => n.StartsWith("Sony_")), "Sony_ functions found in the header");
            Assert.That(expected.ContainsKey("Tessarin_SetEventListener"), "the header's additions are read too");
            Dictionary<string, string> declared = typeof(Native)
                .GetMethods(BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static | BindingFlags.DeclaredOnly)
                .ToDictionary(m => m.Name, Declared);
            var faults = new List<string>();
            foreach (KeyValuePair<string, string> e in expected)
            {
                string actual;
                if (!declared.TryGetValue(e.Key, out actual))
                    faults.Add(e.Key + ": not declared in Tessarin.Native");
                else if (actual != e.Value)
                    faults.Add(e.Key + ":\n    header wants: " + e.Value + "\n    declared:     " + actual);
            }
            foreach (string name in declared.Keys.Except(expected.Keys))
                faults.Add(name + ": declared in Tessarin.Native but not in the header");
            if (faults.Count > 0)
                Assert.Fail("Tessarin.Native differs from tessarin.h:\n" + string.Join("\n", faults));
        }

        [Test]
        public void TheListenerIsDeclaredAsTheHeaderSays()
        {
            string text = File.ReadAllText(Environment.GetEnvironmentVariable("TESSARIN_HEADER"));
            StringAssert.Contains("typedef void (*TessarinDebugListener)(const TessarinChar *piece, void *context);", text);
            StringAssert.Contains("TESSARIN_API void TESSARIN_CALL Tessarin_SetDebugListener(TessarinDebugListener listener, void *context)", text);
            MethodInfo method = typeof(Trace).GetMethod("Tessarin_SetDebugListener", BindingFlags.NonPublic | BindingFlags.Static);
            Assert.IsNotNull(method, "Trace declares Tessarin_SetDebugListener");
            Assert.AreEqual("[DllImport(\"tessarin\", CallingConvention.Cdecl, CharSet.Unicode, ExactSpelling)] void Tessarin_SetDebugListener(Tessarin.Trace+NativeListener listener, System.IntPtr context)",
                            Declared(method));
            ParameterInfo listener = method.GetParameters()[0];
            var convention = (UnmanagedFunctionPointerAttribute)Attribute.GetCustomAttribute(listener.ParameterType, typeof(UnmanagedFunctionPointerAttribute));
            Assert.IsNotNull(convention, "the listener delegate's calling convention is given");
            Assert.AreEqual(CallingConvention.Cdecl, convention.CallingConvention);
            MethodInfo invoke = listener.ParameterType.GetMethod("Invoke");
            CollectionAssert.AreEqual(new[] { typeof(IntPtr), typeof(IntPtr) }, invoke.GetParameters().Select(p => p.ParameterType).ToArray(),
                                      "a piece is a pointer to UTF-16 text, read during the call");
        }

        [Test]
        public void TheAssemblyDoesNotTakeTheNativeLibrarysFileName()
        {
            // On Windows the loader would find a managed Tessarin.dll in place of the native one.
            Assert.AreNotEqual(Native.LibraryName, typeof(Native).Assembly.GetName().Name.ToLowerInvariant());
        }
    }
}
