# Lengths of the functions in clang-formatted C++ sources, by brace counting:
# from the first line of the signature to the closing brace. Lambdas count as
# part of the function around them.
#   awk -f scripts/function-lengths.awk tools/*/*.cpp tools/cli/verbs/*.cpp | sort -rn | head
# prints "lines file:line name".
function strip(s) {
    gsub(/\\./, "", s)
    gsub(/"[^"]*"/, "\"\"", s)
    gsub(/'[^']*'/, "''", s)
    sub(/\/\/.*/, "", s)
    return s
}
FNR == 1 { depth = 0; infn = 0; sig = "" }
{
    line = strip($0)
    if (!infn) {
        if (line ~ /^[ \t]*(#|$)/) { sig = ""; next }
        if (sig == "") { sig = line; sigline = FNR } else sig = sig " " line
        if (line ~ /\{[ \t]*$/ && sig ~ /\)/ && sig !~ /^[ \t]*(if|for|while|switch|catch|else|do|namespace|class|struct|enum|union|return)[ (\t{]/ && sig !~ /=[ \t]*\[/) {
            infn = 1; base = depth; start = sigline; name = sig
            sub(/\(.*/, "", name); n = split(name, parts, /[ \t*&]+/); name = parts[n]
        }
        depth += gsub(/\{/, "{", line) - gsub(/\}/, "}", line)
        if (line ~ /[;{}][ \t]*$/) sig = ""
        next
    }
    depth += gsub(/\{/, "{", line) - gsub(/\}/, "}", line)
    if (depth <= base) { printf "%d %s:%d %s\n", FNR - start + 1, FILENAME, start, name; infn = 0; sig = "" }
}
