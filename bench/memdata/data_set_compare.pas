{ The same steps as data_set_compare.cpp with Free Pascal's TBufDataset on
  1,000,000 ten-column rows: append and post; walk reading Id (AsInteger) and
  Name (AsString); edit and post every row; a cached-updates round (edit
  every 10th row, ApplyUpdates to a counting ApplyRecUpdate, then merging
  the change log, which is TBufDataset's commit). The change log is merged
  every 1000 rows while appending and editing: without that each Post scans
  every earlier change and the steps grow quadratically.
  Build: fpc -O3 data_set_compare.pas }
program data_set_compare;

{$mode objfpc}{$H+}

uses
  SysUtils, Classes, DB, BufDataset, MixedRows;

type
  TCountingBufDataset = class(TBufDataset)
  public
    Updates: Int64;
    procedure ApplyRecUpdate(UpdateKind: TUpdateKind); override;
  end;

procedure TCountingBufDataset.ApplyRecUpdate(UpdateKind: TUpdateKind);
begin
  Inc(Updates);
end;

function RssKb: Int64;
var
  f: TextFile;
  line: string;
begin
  Result := 0;
  AssignFile(f, '/proc/self/status');
  Reset(f);
  while not Eof(f) do
  begin
    ReadLn(f, line);
    if Copy(line, 1, 6) = 'VmRSS:' then
      Result := StrToInt64(Trim(StringReplace(Copy(line, 7, 100), 'kB', '', [])));
  end;
  CloseFile(f);
end;

var
  Rows: Integer = 1000000;

{ The mixed rows, with controls enabled again afterwards. }
procedure Fill(ds: TBufDataset);
begin
  FillMixed(ds, Rows);
  ds.EnableControls;
end;

procedure Report(const name: string; t0: QWord; c0: Int64);
begin
  WriteLn(name, '_ms=', GetTickCount64 - t0);
  WriteLn(name, '_cpu_ms=', CpuMs - c0);
end;

var
  ds: TBufDataset;
  cached: TCountingBufDataset;
  i: Integer;
  t0: QWord;
  c0, rss0, sum, chars: Int64;
  fId, fName, fQty: TField;
begin
  if ParamCount >= 1 then
    Rows := StrToInt(ParamStr(1));

  rss0 := RssKb;
  ds := TBufDataset.Create(nil);
  DefineMixed(ds);
  t0 := GetTickCount64;
  c0 := CpuMs;
  Fill(ds);
  Report('append', t0, c0);
  WriteLn('bytes_per_row=', ((RssKb - rss0) * 1024) / Rows: 0: 1);

  fId := ds.FieldByName('Id');
  fName := ds.FieldByName('Name');
  sum := 0;
  chars := 0;
  t0 := GetTickCount64;
  c0 := CpuMs;
  ds.First;
  while not ds.EOF do
  begin
    sum := sum + fId.AsInteger;
    chars := chars + Length(fName.AsString);
    ds.Next;
  end;
  Report('walk', t0, c0);

  fQty := ds.FieldByName('Qty');
  t0 := GetTickCount64;
  c0 := CpuMs;
  i := 0;
  ds.First;
  while not ds.EOF do
  begin
    ds.Edit;
    fQty.AsInteger := i mod 777;
    ds.Post;
    if i mod 1000 = 999 then
      ds.MergeChangeLog;
    Inc(i);
    ds.Next;
  end;
  ds.MergeChangeLog;
  Report('edit', t0, c0);
  WriteLn('records=', ds.RecordCount, ' sum=', sum, ' chars=', chars);
  ds.Free;

  cached := TCountingBufDataset.Create(nil);
  DefineMixed(cached);
  Fill(cached);
  fQty := cached.FieldByName('Qty');
  t0 := GetTickCount64;
  c0 := CpuMs;
  cached.DisableControls;
  cached.First;
  i := 0;
  while not cached.EOF do
  begin
    cached.Edit;
    fQty.AsInteger := i mod 555;
    cached.Post;
    cached.MoveBy(10);
    Inc(i, 10);
  end;
  cached.ApplyUpdates;
  cached.MergeChangeLog;
  cached.EnableControls;
  Report('cached', t0, c0);
  WriteLn('cached_updates_sent=', cached.Updates);
  cached.Free;
end.
