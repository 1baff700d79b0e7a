{ The same steps as virtual_table_file_compare.cpp with Free Pascal's
  TBufDataset on 1,000,000 rows of the ten-column mixed schema: SaveToFile in
  the binary format, LoadFromFile of it, SaveToFile in the XML format,
  LoadFromFile of that.
  Build: fpc -O3 virtual_table_file_compare.pas }
program virtual_table_file_compare;

{$mode objfpc}{$H+}

uses
  SysUtils, Classes, DB, BufDataset, XMLDatapacketReader, MixedRows;

procedure Report(const name: string; t0: QWord; c0: Int64);
begin
  WriteLn(name, '_ms=', GetTickCount64 - t0);
  WriteLn(name, '_cpu_ms=', CpuMs - c0);
end;

function FileBytes(const path: string): Int64;
var
  f: file of Byte;
begin
  AssignFile(f, path);
  Reset(f);
  Result := FileSize(f);
  CloseFile(f);
end;

var
  Rows: Integer = 1000000;
  Dir: string = '/tmp';
  ds, loaded: TBufDataset;
  t0: QWord;
  c0: Int64;
  binary, xml: string;
begin
  if ParamCount >= 1 then
    Rows := StrToInt(ParamStr(1));
  if ParamCount >= 2 then
    Dir := ParamStr(2);
  binary := Dir + '/fpc_vt_bench.bin';
  xml := Dir + '/fpc_vt_bench.xml';
  WriteLn('rows=', Rows);
  ds := TBufDataset.Create(nil);
  DefineMixed(ds);
  FillMixed(ds, Rows);
  ds.EnableControls;

  t0 := GetTickCount64; c0 := CpuMs;
  ds.SaveToFile(binary, dfBinary);
  Report('save_binary', t0, c0);
  WriteLn('binary_bytes=', FileBytes(binary));
  loaded := TBufDataset.Create(nil);
  t0 := GetTickCount64; c0 := CpuMs;
  loaded.LoadFromFile(binary, dfBinary);
  Report('load_binary', t0, c0);
  loaded.Free;

  t0 := GetTickCount64; c0 := CpuMs;
  ds.SaveToFile(xml, dfXML);
  Report('save_xml', t0, c0);
  WriteLn('xml_bytes=', FileBytes(xml));
  loaded := TBufDataset.Create(nil);
  t0 := GetTickCount64; c0 := CpuMs;
  loaded.LoadFromFile(xml, dfXML);
  Report('load_xml', t0, c0);
  loaded.Free;
  DeleteFile(binary);
  DeleteFile(xml);
  ds.Free;
end.
