{ The same steps as virtual_table_file_compare.cpp with Free Pascal's
  TBufDataset on 1,000,000 rows of the ten-column mixed schema: SaveToFile in
  the binary format, LoadFromFile of it, SaveToFile in the XML format,
  LoadFromFile of that.
  Build: fpc -O3 virtual_table_file_compare.pas }
program virtual_table_file_compare;

{$mode objfpc}{$H+}

uses
  SysUtils, Classes, BaseUnix, DB, BufDataset, XMLDatapacketReader;

function CpuMs: Int64;
var
  t: tms;
begin
  FpTimes(t);
  Result := Int64(t.tms_utime + t.tms_stime) * 1000 div 100;
end;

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
  names: array[0..1023] of string;
  ds, loaded: TBufDataset;
  i: Integer;
  t0: QWord;
  c0: Int64;
  binary, xml: string;
  fId, fName, fQty, fPrice, fAmount, fCreated, fActive, fCode, fBig, fNote: TField;
begin
  if ParamCount >= 1 then
    Rows := StrToInt(ParamStr(1));
  if ParamCount >= 2 then
    Dir := ParamStr(2);
  binary := Dir + '/fpc_vt_bench.bin';
  xml := Dir + '/fpc_vt_bench.xml';
  for i := 0 to 1023 do
    names[i] := 'Customer ' + IntToStr(Int64(i) * 7919 mod 100000);
  WriteLn('rows=', Rows);
  ds := TBufDataset.Create(nil);
  ds.FieldDefs.Add('Id', ftInteger);
  ds.FieldDefs.Add('Name', ftString, 20);
  ds.FieldDefs.Add('Qty', ftSmallint);
  ds.FieldDefs.Add('Price', ftFloat);
  ds.FieldDefs.Add('Amount', ftCurrency);
  ds.FieldDefs.Add('Created', ftDateTime);
  ds.FieldDefs.Add('Active', ftBoolean);
  ds.FieldDefs.Add('Code', ftString, 8);
  ds.FieldDefs.Add('Big', ftLargeint);
  ds.FieldDefs.Add('Note', ftString, 40);
  ds.CreateDataset;
  ds.Open;
  fId := ds.FieldByName('Id');
  fName := ds.FieldByName('Name');
  fQty := ds.FieldByName('Qty');
  fPrice := ds.FieldByName('Price');
  fAmount := ds.FieldByName('Amount');
  fCreated := ds.FieldByName('Created');
  fActive := ds.FieldByName('Active');
  fCode := ds.FieldByName('Code');
  fBig := ds.FieldByName('Big');
  fNote := ds.FieldByName('Note');
  ds.DisableControls;
  for i := 0 to Rows - 1 do
  begin
    ds.Append;
    fId.AsInteger := i;
    fName.AsString := names[i and 1023];
    fQty.AsInteger := i mod 1000;
    fPrice.AsFloat := i * 0.25;
    fAmount.AsCurrency := i * 0.0125;
    fCreated.AsDateTime := 45000.0 + i / 86400.0;
    fActive.AsBoolean := (i and 1) <> 0;
    fCode.AsString := Copy(names[i and 1023], 1, 8);
    fBig.AsLargeInt := Int64(i) shl 20;
    if i mod 4 <> 0 then
      fNote.AsString := names[i and 1023];
    ds.Post;
    if i mod 1000 = 999 then
      ds.MergeChangeLog;
  end;
  ds.MergeChangeLog;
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
