// The e-mail and SMS rows of the catalogue: SendEmail hands the message to the server's e-mail
// senders and answers 0 whatever becomes of it; SendSMS queues the phone number and its text as
// one pair for the SMS thread, false when SMS is off or the thread does not run.
#include <utility>

#include "core/values/value_consumers.h"
#include "scripting/library/catalogue.h"

namespace tarvik::scripting::library {

void AddMessageRows(std::vector<TLibFunction>& rows) {
    using T = TLibType;
    const auto s = [](const char* n) { return TLibParam{n, T::String, false}; };
    rows.push_back({"SendEmail",
                    {s("smtp_server"), s("password"), s("Real_From_AddressEmail"), s("From_Name"), s("Message_Subject"),
                     s("Recipient_EMailAddress"), s("Body_Text"), {"port", T::Integer, false}, {"use_ssl", T::Boolean, false}},
                    T::Integer, kEngineDws, [](TLibCall& c) {
                        core::TScriptServices::TEmail e;
                        e.smtp_server = c.Str(0);
                        e.password = c.Str(1);
                        e.login = c.Str(2);
                        e.from_address = c.Str(2);
                        e.from_name = c.Str(3);
                        e.subject = c.Str(4);
                        e.recipients = c.Str(5);
                        e.body = c.Str(6);
                        e.port = static_cast<std::int32_t>(c.Int(7) < 0 || c.Int(7) > 65535 ? 0 : c.Int(7));
                        e.use_tls = c.Bool(8);
                        core::ValueConsumers().scripts->StartEmailSender(e);
                        c.result.integer = 0;
                    }});
    rows.push_back({"SendSMS", {s("phone_number"), s("message")}, T::Boolean, kEngineDws, [](TLibCall& c) {
                        c.result.boolean = core::ValueConsumers().scripts->QueueSmsMessage(c.Str(0), c.Str(1));
                    }});
}

}  // namespace tarvik::scripting::library
