; The Windows installer of Pellux Remote: PelluxRemoteHost-setup.exe, built on Linux by
; makensis (installer/CMakeLists.txt passes the paths):
;   -DHOST_EXE=<PelluxRemoteHost.exe>  -DHELPERS_DIR=<folder of the helper programs>
;   -DOUTFILE=<setup.exe>  -DVERSION=<x.y.z>
;
; Per user, no administrator rights: the program goes to %LOCALAPPDATA%\Programs\Pellux
; Remote with the helper programs beside it (pellux-direct-peer.exe, pellux-session-peer.exe,
; when they were built), a Start-menu entry, and an entry under the user's installed
; programs. Installing over a running host first asks it to quit (WM_CLOSE to its tray
; window "PelluxRemoteTray").
;
; The uninstaller quits a running host, deletes the login entry (the Run values "Pellux
; Remote" and "Velocane"), removes the firewall rule "Pellux Remote" (an elevated PowerShell:
; the system asks for approval, and declining leaves the rule), and removes the program's
; files. The data folder %APPDATA%\Pellux Remote (settings, paired devices, key, log) stays
; unless the user asks for it: a question in an interactive uninstall (No by default), or
; /REMOVEDATA on the command line of a silent one (/S).
; A 64-bit installer for the 64-bit program (it also runs under a Wine without 32-bit support).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"

!ifndef VERSION
  !define VERSION "0.1.1"
!endif

Name "Pellux Remote"
Caption "Pellux Remote ${VERSION} Setup"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Pellux Remote"
Icon "${ICON}"
UninstallIcon "${ICON}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Pellux Remote"
VIAddVersionKey "FileDescription" "Pellux Remote Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "Pellux Remote"
VIAddVersionKey "LegalCopyright" "Pellux Remote"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\PelluxRemote"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Asks a running host to quit and gives it up to 5 s to go.
!macro QuitRunningHost un
Function ${un}QuitRunningHost
  StrCpy $1 0
  loop:
    FindWindow $0 "PelluxRemoteTray"
    ${If} $0 == 0
      Return
    ${EndIf}
    ${If} $1 == 0
      SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
    ${EndIf}
    Sleep 250
    IntOp $1 $1 + 1
    ${If} $1 < 20
      Goto loop
    ${EndIf}
FunctionEnd
!macroend
!insertmacro QuitRunningHost ""
!insertmacro QuitRunningHost "un."

Section "Pellux Remote"
  SetShellVarContext current
  Call QuitRunningHost
  SetOutPath "$INSTDIR"
  File "/oname=PelluxRemoteHost.exe" "${HOST_EXE}"
  !if /FileExists "${HELPERS_DIR}/pellux-direct-peer.exe"
    File "${HELPERS_DIR}/pellux-direct-peer.exe"
  !endif
  !if /FileExists "${HELPERS_DIR}/pellux-session-peer.exe"
    File "${HELPERS_DIR}/pellux-session-peer.exe"
  !endif
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateDirectory "$SMPROGRAMS"
  CreateShortCut "$SMPROGRAMS\Pellux Remote.lnk" "$INSTDIR\PelluxRemoteHost.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Pellux Remote"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Pellux Remote"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\PelluxRemoteHost.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Deletes the program file, trying again for up to 10 s while the host that was asked to
; quit is still ending (a running program's file can't be deleted).
Function un.DeleteProgram
  StrCpy $1 0
  retry:
    Delete "$INSTDIR\PelluxRemoteHost.exe"
    IfFileExists "$INSTDIR\PelluxRemoteHost.exe" 0 done
    Sleep 250
    IntOp $1 $1 + 1
    IntCmp $1 40 done retry done
  done:
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.QuitRunningHost
  DeleteRegValue HKCU "${RUN_KEY}" "Pellux Remote"
  DeleteRegValue HKCU "${RUN_KEY}" "Velocane"
  ; The rule is the system's: removing it needs the administrator's approval.
  ExecShellWait "runas" "$SYSDIR\WindowsPowerShell\v1.0\powershell.exe" \
    "-NoProfile -NonInteractive -ExecutionPolicy Bypass -WindowStyle Hidden -Command $\"Get-NetFirewallRule -DisplayName 'Pellux Remote' -ErrorAction SilentlyContinue | Remove-NetFirewallRule$\"" SW_HIDE
  Call un.DeleteProgram
  Delete "$INSTDIR\pellux-direct-peer.exe"
  Delete "$INSTDIR\pellux-session-peer.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Pellux Remote.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    RMDir /r "$APPDATA\Pellux Remote"
  ${ElseIfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "Also remove the settings, the paired devices and the log of Pellux Remote?$\r$\n$\r$\nThey stay in $APPDATA\Pellux Remote otherwise." \
      IDNO keep_data
    RMDir /r "$APPDATA\Pellux Remote"
    keep_data:
  ${EndIf}
SectionEnd
